#pragma once
// Whether a modem of the pool can carry calls: its port opens and it answers OK to AT within
// the modem's wait. A modem that fails is the modem's fault, not a node's: the collection takes
// it out of the pool and checks it again later (collection.h).
//
//   collector::ModemCheck check(loop, ports, "/dev/ttyUSB0");
//   check.start([](const std::optional<std::string>& fault) { ... });  // nullopt: it works
#include <functional>
#include <optional>
#include <string>

#include "platform/event_loop.h"
#include "platform/serial.h"

namespace collector {

class ModemCheck {
 public:
  using Result = std::function<void(const std::optional<std::string>& fault)>;
  ModemCheck(platform::EventLoop& loop, platform::DeviceFactory ports, std::string modem);
  ~ModemCheck();
  ModemCheck(const ModemCheck&) = delete;
  ModemCheck& operator=(const ModemCheck&) = delete;

  // Opens the port and asks; `onEnd` runs once, from the loop, after the port is closed.
  void start(Result onEnd);

 private:
  void onBytes();
  void end(std::optional<std::string> fault);

  platform::EventLoop& loop_;
  platform::MSComm comm_;
  std::string modem_;
  std::string answer_;  // what the modem said, up to its OK
  Result onEnd_;
  platform::TaskId timer_ = 0;
  bool ended_ = false;
};

}  // namespace collector
