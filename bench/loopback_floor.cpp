/*
 * Measures how much processor time one process spends on each request and reply over many loopback
 * TCP connections. LoopbackFloorMicroseconds binds a loopback port and forks a child that connects
 * `connections` times and answers each request with an equally long reply. The parent accepts
 * every connection, sends one request on each, then sends a new request on each reply until
 * `requests` replies have come back. The result is the parent's own user and system time over that
 * loop, divided by the replies. Closing the parent's sockets makes the child's recv return 0, so
 * the child exits and is reaped.
 */
#include "bench/loopback_floor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace bench {
namespace {

// The most events one epoll_wait hands back in either process; any further ready sockets are
// reported by the next call.
constexpr int kEventsAtOnce = 256;

// Counts only the calling process, since RUSAGE_SELF excludes children, so the answering child's
// time never enters the figure.
double CpuMicroseconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto us = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec);
  };
  return us(usage.ru_utime) + us(usage.ru_stime);
}

// Disables Nagle's algorithm so each small request or reply is sent at once instead of being held
// back to be merged. Returns fd so calls can be chained.
int NoDelay(int fd) {
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

// A level-triggered read watch; data.fd is how the event loops know which socket is ready.
int Watch(int epoll, int fd) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = fd;
  epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
  return fd;
}

// The answering child: connects `connections` times and answers every request with as many
// bytes, until its connections close.
[[noreturn]] void Answer(const sockaddr_in& address, int connections, int bytes) {
  const int epoll = epoll_create1(EPOLL_CLOEXEC);
  for (int i = 0; i < connections; ++i) {
    const int fd = NoDelay(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) _exit(1);
    Watch(epoll, fd);
  }
  const std::string reply(static_cast<std::size_t>(bytes), '\x55');
  char buffer[4096];
  epoll_event events[kEventsAtOnce];
  for (;;) {
    const int ready = epoll_wait(epoll, events, kEventsAtOnce, -1);
    for (int i = 0; i < ready; ++i) {
      const int fd = events[i].data.fd;
      // Each successful recv counts as one request, whatever number of bytes it returns.
      if (recv(fd, buffer, sizeof buffer, 0) <= 0) _exit(0);
      send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
  }
}

}  // namespace

double LoopbackFloorMicroseconds(int connections, long requests, int bytes) {
  const int listening = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Port 0 lets the kernel choose a port, and getsockname writes it back into `address` for the
  // child to connect to. A backlog of `connections` lets all the child's connects queue before
  // they are accepted.
  if (bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listening, connections) != 0 ||
      getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("no loopback socket to measure on");
  const pid_t child = fork();
  if (child == 0) Answer(address, connections, bytes);
  const int epoll = epoll_create1(EPOLL_CLOEXEC);
  std::vector<int> fds;
  for (int i = 0; i < connections; ++i)
    fds.push_back(Watch(epoll, NoDelay(accept4(listening, nullptr, nullptr, SOCK_CLOEXEC))));
  close(listening);

  const std::string request(static_cast<std::size_t>(bytes), '\x2a');
  // Timing starts after setup, so the cost of connecting and accepting is left out.
  const double before = CpuMicroseconds();
  long sent = 0, answered = 0;
  for (const int fd : fds) sent += send(fd, request.data(), request.size(), MSG_NOSIGNAL) > 0;
  char buffer[4096];
  epoll_event events[kEventsAtOnce];
  while (answered < requests) {
    // Ten seconds without any event ends the loop, and the shortfall is then reported below.
    const int ready = epoll_wait(epoll, events, kEventsAtOnce, 10000);
    if (ready <= 0) break;  // the child is gone
    for (int i = 0; i < ready; ++i) {
      if (recv(events[i].data.fd, buffer, sizeof buffer, 0) <= 0) continue;
      ++answered;
      // With connections 1000 and requests 300000, 1000 requests are sent first and 299000 more
      // follow replies, so exactly 300000 replies are awaited.
      if (sent < requests)
        sent += send(events[i].data.fd, request.data(), request.size(), MSG_NOSIGNAL) > 0;
    }
  }
  const double cost = (CpuMicroseconds() - before) / static_cast<double>(answered);
  for (const int fd : fds) close(fd);
  close(epoll);
  // The child exits when its recv sees the closed sockets; waitpid then reaps it.
  waitpid(child, nullptr, 0);
  if (answered < requests) throw std::runtime_error("the answering process stopped");
  return cost;
}

}  // namespace bench
