#pragma once
// Holds bytes back until a serial line would have carried them: each byte takes byteNs after
// the one before it, and after the moment it was handed over. What is handed over at once (a
// request, a reply) goes on whole when its last byte would have arrived, as a receiver's
// buffer passes on a frame: no byte early, the last one on time. Times are the kernel's
// monotonic clock in nanoseconds and the wake-up is a timer descriptor, so that nothing waits
// for the next whole millisecond.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "platform/event_loop.h"

namespace sim {

// The time of one byte (10 bits) at `baud`, rounded up to the nanosecond: never a byte early.
// 0 for no line timing (baud 0).
std::int64_t ByteNs(int baud);

class LinePacer {
 public:
  // Throws platform::PortError when no timer descriptor can be made.
  LinePacer(platform::EventLoop& loop, std::function<void(const std::string&)> sink);
  ~LinePacer();
  LinePacer(const LinePacer&) = delete;
  LinePacer& operator=(const LinePacer&) = delete;

  void setByteNs(std::int64_t ns) { byteNs_ = ns; }
  void push(const std::string& bytes);
  // Forgets what is held back: the line went away with it.
  void clear();

 private:
  struct Block {
    std::int64_t dueNs;  // when its last byte has crossed the line
    std::string bytes;
  };

  void arm();
  void release();

  platform::EventLoop& loop_;
  std::function<void(const std::string&)> sink_;
  const int timer_;
  platform::TaskId watch_ = 0;
  std::int64_t byteNs_ = 0, freeNs_ = 0;
  std::deque<Block> held_;
};

}  // namespace sim
