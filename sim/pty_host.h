#pragma once
// The simulated meter (and optional modem front) on a pseudo-terminal: programs open path()
// as they would open a serial port. The host watches the master side with the event loop,
// feeds what arrives to the meter and writes its replies back. With a baud rate the host
// paces both directions as the line would (10 bits per byte): request bytes reach the meter
// no earlier than they would have crossed the line, reply bytes leave no earlier than the
// line would carry them, each request and each reply whole at the moment its last byte would
// have arrived. Nothing spins: every wait is a descriptor watch or a scheduled call.
// As with a real port, what the meter sent while no program had the terminal open is gone
// when a program opens it.
#include <functional>
#include <memory>
#include <string>

#include "platform/event_loop.h"
#include "sim/fleet.h"
#include "sim/line_pacer.h"
#include "sim/meter.h"
#include "sim/modem.h"
#include "sim/options.h"

namespace sim {

class PtyHost {
 public:
  // Creates the pseudo-terminal and the meter (options.memoryFile, when given, is loaded).
  // Throws platform::PortError when no pseudo-terminal can be made, platform::FileError when
  // the memory file cannot be read.
  PtyHost(platform::EventLoop& loop, const SimOptions& options);
  ~PtyHost();
  PtyHost(const PtyHost&) = delete;
  PtyHost& operator=(const PtyHost&) = delete;

  // The slave's device path, such as /dev/pts/5.
  const std::string& path() const { return path_; }
  Meter& meter() { return *meter_; }
  Modem* modem() { return modem_.get(); }  // null without options.modem
  // With options.fleet the modem on the terminal has a fleet behind it (meter() is unwired).
  Fleet* fleet() { return fleet_.get(); }

  // Line timing: 0 replies at once.
  void setBaud(int baud);
  int baud() const { return baud_; }

  // Bytes that reach the line from another end than the terminal (a network client): they
  // pass the same line timing to the meter.
  void receive(const std::string& bytes);
  // Every byte the meter (or modem) puts on the line, when the line has carried it: for
  // another end than the terminal.
  std::function<void(const std::string& bytes)> onLineOut;
  // The speed a program set on the terminal, seen when its bytes arrive and it differs from
  // the speed seen before (a serial device server sets the speed its client asked for).
  std::function<void(int baud)> onTerminalSpeed;

  // Closes the terminal for good (options.lineLoss does it by itself): a program on the line
  // sees it hang up, as when a USB adapter is pulled out.
  void closeLine();
  bool lineClosed() const { return master_ < 0; }
  // Called once the line has closed.
  std::function<void()> onLineClosed;

 private:
  void onReadable();
  void onSlaveEvent();
  void writeMaster(const std::string& bytes);
  void checkTerminalSpeed();
  void flushOut();

  platform::EventLoop& loop_;
  int master_ = -1, slave_ = -1, notify_ = -1;
  std::string path_;
  int baud_ = 0;
  platform::TaskId watch_ = 0, retry_ = 0, notifyWatch_ = 0, loss_ = 0;
  long lossAfterReplies_ = -1;
  int retryMs_ = 0;
  int programOpens_ = 0;  // descriptors of the slave that programs hold open
  int terminalBaud_ = 0;  // the terminal's speed last seen
  std::string outBuf_;
  std::unique_ptr<Meter> meter_;
  std::unique_ptr<Modem> modem_;
  std::unique_ptr<Fleet> fleet_;
  std::unique_ptr<FleetModem> fleetModem_;
  std::unique_ptr<LinePacer> in_, out_;
};

}  // namespace sim
