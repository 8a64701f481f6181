#pragma once
// One node's call, as a state machine on the event loop: connect (the modem's OK to AT, the
// dial and the wait for its answer; or the node's own port), console mode, the meter's clock, the day
// slots from the last stored day through the meter's today, the monthly area when the month
// has no read yet (whole on first contact, else only what is new there: read_plan.h), the
// clock set when it is off by more than allowed, and the hang-up (escape, ATH, OK awaited at
// most 3 s each) and close. Every wait ends on the modem's or the meter's answer, or on its
// time-out; nothing waits a fixed time. The exchange itself is the archive programs' engine with
// the call's own address, so that any number of calls share one loop.
//
//   collector::NodeCall call(loop, ports, "/dev/ttyUSB0", node, settings, history);
//   call.start([](const collector::CallResult& result) { ... });
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/engine.h"
#include "archive/record_store.h"
#include "collector/nodes.h"
#include "collector/read_plan.h"
#include "platform/controls.h"
#include "platform/event_loop.h"
#include "platform/serial.h"
#include "store/store.h"

namespace collector {

struct CallSettings {
  std::int64_t dialWaitMs = 60000;       // from the dial to the modem's answer, at most
  int firstDays = 31;                    // days read on first contact, today included
  std::optional<int> syncClockSeconds;   // set the meter's clock when off by more than this
  int timeoutMs = 0;                     // the reply's time-out threshold; 0: the program's own
};

// What the database knows of the node when the call starts.
struct NodeHistory {
  std::optional<store::Date> lastDay;  // the newest stored day slot
  // Whether the month (the meter's) has a monthly read; asked once the clock is known.
  std::function<bool(int year, int month)> hasMonthlyRead;
  // The stored month slots (Store::monthSlots), asked when the month has no monthly read.
  std::function<std::vector<store::MonthSlot>()> monthSlots;
};

struct CallResult {
  store::Call call;           // outcome, error, records, clock and the checked slots
  bool connected = false;     // the modem had connected (or the node's port had opened)
  bool monthsRead = false;
  bool interrupted = false;   // ended by interrupt(): nothing of it counts
  // The modem failed, not the node: its port did not open or failed, or it did not answer AT.
  bool modemFault = false;
  std::vector<std::uint32_t> archive;  // the records as read, by position (for the reports)
};

// The modem's final answers to a dial, and the outcome each gives.
std::optional<store::Outcome> DialFailure(const std::string& line);

// A PC time (a day count of local time) as the store keeps it: with the zone's offset now.
store::Moment PcMoment(double localDays);

// The PC's local standard time (daylight saving left out) as a day count: what a meter's clock
// is compared with and set to, so that a change of daylight saving never moves every meter's
// clock by an hour.
double StandardTime(double localDays);

class NodeCall {
 public:
  // `port` is the modem's for a dialled node, else the node's own.
  NodeCall(platform::EventLoop& loop, platform::DeviceFactory ports, std::string port,
           const Node& node, const CallSettings& settings, NodeHistory history);
  ~NodeCall();
  NodeCall(const NodeCall&) = delete;
  NodeCall& operator=(const NodeCall&) = delete;

  // Starts the call; `onEnd` runs once, after the port is closed, from the loop.
  void start(std::function<void(CallResult)> onEnd);
  // The share of the planned records read so far, 0 to 1.
  double progress() const;
  // Ends the call early, as the program ends: the read stops, the modem hangs up, the port
  // closes; `onEnd` then gets a result marked interrupted.
  void interrupt();

 private:
  enum class Step { Preparing, Dialling, Reading, Escaping, HangingUp, Done };
  enum class Phase { Clock, Days, Months, SetClock };  // what the engine reads
  class CarrierWatch;

  void openPort();
  void onBytes();
  void onModemText();
  void dial();
  void modemSilent();
  void dialTimedOut();
  void connected();
  void startOperation(Phase phase, std::uint8_t command, std::uint16_t start, std::int32_t end);
  void onRunEnded(bool completed);
  void afterClock();
  void planMonthRead(const store::Date& today);
  void nextSpan();
  void nextMonthSpan();
  void afterMonths();
  void collectDaySlots();
  void collectMonthSlots();
  void hangUp();
  void sendHangUpCommand();
  void carrierLost();
  void silenceLimitReached();
  void fail(store::Outcome outcome, const std::string& error);
  void portFailed(const std::string& error);
  void end();
  void forgetModemText();
  void arm(std::int64_t ms, void (NodeCall::*onTimeout)());
  void disarm();

  platform::EventLoop& loop_;
  std::string port_;
  Node node_;
  CallSettings settings_;
  NodeHistory history_;
  std::function<void(CallResult)> onEnd_;

  platform::CheckBox exchangeFlag_{"exchange", nullptr};
  platform::ComboBox address_{"address", nullptr};
  platform::StatusBar status_{"status", nullptr};
  platform::Gauge gauge_{"gauge", nullptr};
  platform::MSComm comm_;
  archive::RecordStore records_{archive::RecordStore::Arrays::ArchiveOnly};
  archive::Engine engine_;
  CarrierWatch* carrier_ = nullptr;  // the port's device wrapper, while the port is open

  Step step_ = Step::Dialling;
  Phase phase_ = Phase::Clock;
  bool carrierDropped_ = false;
  std::string modemText_;        // the modem's answer line still coming
  std::size_t modemScanned_ = 0;  // of it, searched for a line end already
  platform::TaskId timer_ = 0;
  double startedDays_ = 0;
  std::vector<store::Date> days_;
  std::vector<Span> spans_;
  std::size_t span_ = 0;
  bool readMonths_ = false;
  MonthRead monthRead_;
  std::vector<store::MonthSlot> storedMonths_;  // the slots a partial month read patches
  std::size_t monthSpan_ = 0;
  bool setClock_ = false;
  int planned_ = 0;  // records
  CallResult result_;
};

// The modem's hang-up waits: for OK after the escape, and after ATH.
constexpr std::int64_t kModemOkWaitMs = 3000;

}  // namespace collector
