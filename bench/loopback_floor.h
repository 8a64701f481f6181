#pragma once
// The least processor a request and its reply can cost a process on this machine's loopback:
// a process that does nothing but wait on epoll, receive the reply and send the next request,
// over many TCP connections at once, against a child process that answers each request at once.
// No program that reads meters over the same sockets can do with less.

namespace bench {

// The requesting process's user and system microseconds a request, over `connections`
// connections and `requests` requests in all, each of `bytes` bytes and its reply as long.
double LoopbackFloorMicroseconds(int connections, long requests, int bytes);

}  // namespace bench
