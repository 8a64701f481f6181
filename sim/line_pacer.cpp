/*
 * Delays byte blocks by the time a serial line would take to carry them. push computes each
 * block's due time on the monotonic clock and queues it. arm sets a timer descriptor to the front
 * block's time, and the event loop calls release when it fires, which hands on together every
 * block that is due.
 */
#include "sim/line_pacer.h"

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/errors.h"
#include "platform/system_error.h"

namespace sim {
namespace {

std::int64_t NowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

}  // namespace

// Ten bits per byte, rounded up: at 9600 baud 10^10 / 9600 is 1041666.67, so each byte takes
// 1041667 ns.
std::int64_t ByteNs(int baud) { return baud > 0 ? (10 * 1000000000LL + baud - 1) / baud : 0; }

LinePacer::LinePacer(platform::EventLoop& loop, std::function<void(const std::string&)> sink)
    : loop_(loop), sink_(std::move(sink)),
      timer_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {
  if (timer_ < 0)
    throw platform::PortError("timerfd_create: " + platform::SystemErrorText(errno));
  watch_ = loop_.watchReadable(timer_, [this] { release(); });
}

LinePacer::~LinePacer() {
  loop_.cancel(watch_);
  ::close(timer_);
}

void LinePacer::push(const std::string& bytes) {
  // While blocks are still held, even an unpaced block queues behind them, so the order of bytes
  // is kept.
  if (byteNs_ <= 0 && held_.empty()) {
    sink_(bytes);
    return;
  }
  // A line idle since earlier starts counting from now; a busy one starts after its last held
  // byte. Eight bytes pushed to an idle 9600-baud line are due about 8.33 ms from now.
  freeNs_ = std::max(NowNs(), freeNs_) + byteNs_ * static_cast<std::int64_t>(bytes.size());
  held_.push_back({freeNs_, bytes});
  // With more than one block held, the timer is already set for an earlier front block.
  if (held_.size() == 1) arm();
}

void LinePacer::clear() {
  held_.clear();
  // With nothing held, arm passes an all-zero time, which disarms the timer.
  arm();
}

// The timer set to the first held block's due time; disarmed when nothing is held.
void LinePacer::arm() {
  itimerspec due{};
  if (!held_.empty()) {
    const std::int64_t ns = held_.front().dueNs;
    due.it_value = {static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
  }
  timerfd_settime(timer_, TFD_TIMER_ABSTIME, &due, nullptr);
}

void LinePacer::release() {
  std::uint64_t expirations;
  // The read takes the expiration count, so the descriptor stops reading as readable until the
  // timer fires again.
  [[maybe_unused]] const ssize_t n = ::read(timer_, &expirations, sizeof expirations);
  const std::int64_t now = NowNs();
  std::string due;
  while (!held_.empty() && held_.front().dueNs <= now) {
    due += held_.front().bytes;
    held_.pop_front();
  }
  if (!due.empty()) sink_(due);
  // The timer fired once and is disarmed: it needs setting only for what is still held.
  if (!held_.empty()) arm();
}

}  // namespace sim
