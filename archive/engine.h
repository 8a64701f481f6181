#pragma once
// The exchange engine of the archive programs: one operation at a time, a run of binary
// requests over consecutive record positions with exactly one request outstanding. It stores
// every 11-byte reply at the requested position, advances on a good reply, asks again after a
// bad one or a time-out, gives up after a run of failures, and at the end position runs the
// operation's follow-up. An echo of the request from the line is dropped, and a reply whose
// header shows it answers another request is not taken (archive/echoes.h); an echo taken for
// a reply is replaced by the real reply once that shows it. A run given up says what the line
// showed: nothing, only its own requests back, or another device's replies.
//
// The receiver does not spin: it runs when bytes arrive at the port and when the time-out of
// the outstanding request is due.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "archive/echoes.h"
#include "archive/record_store.h"
#include "link/frames.h"
#include "platform/controls.h"
#include "platform/event_loop.h"
#include "platform/serial.h"

namespace archive {

// Command codes of the record memory.
enum Command : std::uint8_t {
  kSetClock = 0, kReadClock = 1, kStop = 3, kReadParams = 5, kReadArchive = 6,
  kWriteGsm = 7, kReadGsm = 8
};

// Where the two archive programs differ in the exchange.
struct EngineRules {
  int timeoutUnits;      // time-out threshold in 1e-8 day (3000 = 2.592 s, 200 = 0.1728 s)
  int giveUpAfter;       // consecutive failed requests that end the run
  bool ringWrap;         // after position 8000 comes 0 (unless reading by months)
  bool completeAtOrPast; // the run ends once the position is not below the end position
  bool progressByPosition;   // the gauge shows the position, not the good replies
  int progressAtCompletion;  // the gauge at completion; -1: the gauge's maximum
  // A network link adds its round trip (0.3 to 1.5 s on GPRS) to every reply: there the
  // threshold is at least this many units, or every request would go out twice.
  int networkTimeoutUnits = 3000;
  // The end position of a one-record operation starting at 0.
  int singleRecordEnd() const { return completeAtOrPast ? 0 : 1; }
};
extern const EngineRules kArcgsmRules;
extern const EngineRules kArcreadRules;

// The time-out threshold of a connection in microseconds: `chosenMs` when the operator chose
// one (above 0), else the program's own, at least networkTimeoutUnits on a network link.
std::int64_t ThresholdUs(const EngineRules& rules, bool networkLink, int chosenMs);

constexpr std::uint32_t kOutValueAtStart = 0x449A4333;  // 1234.1 in single precision
constexpr int kRingEnd = 8000;

// The controls the engine reports through.
struct EngineView {
  platform::CheckBox* exchangeFlag;  // CheckBox4: checked while an operation runs
  platform::ComboBox* address;       // ComboBox11: read again at every send
  platform::StatusBar* status;
  platform::Gauge* gauge;
};

class Engine {
 public:
  Engine(const EngineRules& rules, platform::EventLoop& loop, platform::MSComm& port,
         RecordStore& store, EngineView view);
  ~Engine();

  // The follow-up of a completed command.
  void SetFollowUp(std::uint8_t command, std::function<void()> followUp);
  // Called after every run ends: completed (true, after its follow-up) or given up (false).
  std::function<void(bool completed)> OnRunEnded;

  // Start prepares the exchange state for a new connection.
  void ResetForStart();
  // The time-out threshold of the connection (see ThresholdUs); the rules' own until set.
  void SetThresholdUs(std::int64_t us) { thresholdUs_ = us; }
  // Starts an operation: the command, its positions, the flag on, the first request.
  void StartOperation(std::uint8_t command, std::uint16_t start, std::int32_t end);
  // Stop's request: command 3 at position 0, sent without turning the exchange on.
  void SendStopRequest();
  // Turns the exchange off; no reply is looked at afterwards and no time-out runs.
  void Halt();
  // Ends a running operation as failed with a status text (the link is gone).
  void Fail(const std::string& status);
  bool Running() const;

  // The receiver: runs on arrived bytes and on the time-out of the outstanding request.
  void ApplicationEvents1Idle();

  // Exchange state, by the names the operations use.
  std::uint8_t CommandCode = 0;
  std::uint16_t RecordPos = 0;
  std::int32_t EndPos = 0;
  std::uint32_t OutValue = kOutValueAtStart;
  std::uint32_t PcClock = 0;
  std::string GsmSettingsText;  // Windows-1251 bytes
  std::int32_t TimeoutCount = 0;
  std::uint16_t GoodCount = 0;
  std::int32_t ReadByMonths = 0;
  std::uint64_t Resent = 0;  // requests sent again (time-outs and bad replies), for reports

 private:
  void SendRequest();
  bool Reading() const;
  ReplyReader::Repeat RepeatTaken() const;
  void StoreRealReplies();
  std::uint16_t NextPosition() const;
  bool Reached(std::uint16_t position) const;
  void GiveUp();
  void SendAndWatch();
  void TakeReply(const devlink::Frame& reply);
  void Complete();
  void CompleteAfterLateReply();
  void CheckTimeout();
  void ArmTimeout();
  void DisarmTimeout();
  void SendNext();
  void SendAgain();
  void ResendAfterSettling();
  void WaitOutLateReplies();
  void HoldSendsUntil(std::int64_t ms);
  void CancelWait();
  std::int64_t ThresholdMs() const;
  std::uint32_t RequestData() const;

  const EngineRules& rules_;
  platform::EventLoop& loop_;
  platform::MSComm& port_;
  RecordStore& store_;
  EngineView view_;
  std::map<std::uint8_t, std::function<void()>> followUps_;
  std::int64_t lastRequestMs_ = 0;
  std::int64_t firstRequestMs_ = 0;  // the first send of the position outstanding
  bool positionResent_ = false;      // the position outstanding was asked for more than once
  platform::TaskId timeoutTask_ = 0;
  std::int64_t quietUntilMs_ = 0;    // no request goes out before this
  // A send waiting for the line to go quiet, or the end of a run waiting for a late reply.
  platform::TaskId waitTask_ = 0;
  std::int64_t thresholdUs_;
  devlink::Frame request_{};  // the request outstanding
  ReplyReader reader_;
  HeaderEcho headerEcho_;
};

// After a bad reply the line is left to go quiet this long before the request is sent again,
// so that the tail of a surplus or misaligned reply is discarded, not taken for the next one.
constexpr std::int64_t kSettleMs = 50;

}  // namespace archive
