#pragma once
// The live monitor's poll cycle: Start sends the stop command frame and starts two timers; the
// poll tick asks for the next of the twelve values with an ASCII request and reports a missed
// reply; the reply reader stores each '>' reply and refreshes the display after value 0.
// What waits is discarded before each request; an adapter's echo of the request is dropped;
// after a missed reply one tick passes without a request, so that the late reply is discarded
// rather than taken for the next value.
// A text reply does not say which request it answers: at most one request is outstanding. On
// a network link a reply may take longer than the period; the request stays outstanding, and
// the ticks ask for nothing, until its reply is read or the network time-out has passed since
// it was sent: a slow link makes the refreshes slower, and the status says so.
#include <functional>
#include <string>

#include "monitor/display.h"
#include "monitor/poll_state.h"
#include "platform/controls.h"
#include "platform/event_loop.h"
#include "platform/serial.h"

namespace monitor {

// The window's parts that the poll cycle reads and writes.
struct MonitorControls {
  platform::MSComm& MSComm1;
  platform::Timer& Timer1;         // poll tick
  platform::Timer& Timer2;         // reply reader, every 10 ms
  platform::Button& Button2;       // "Старт"
  platform::Button& Button1;       // "Стоп"
  platform::ComboBox& ComboBox10;  // line settings
  platform::ComboBox& ComboBox11;  // device address
  platform::ComboBox& ComboBox1;   // port
  platform::StatusBar& StatusBar1; // request and reply; link state
  platform::Gauge& Gauge1;         // how far the cycle has come
  DisplayControls Display;
};

// The point code of a current-flow reply: the position of its decimal comma (its first "."
// taken as the comma), counted from 1 at the reply's first character, less 3; -3 without one.
int PointCode(std::string reply);

// The handlers are those of the window's controls; the poll state and the controls are in
// scope under their own names, as the window's program-wide variables.
class PollCycle : private MonitorControls, private PollState {
 public:
  PollCycle(platform::EventLoop& loop, const MonitorControls& controls);

  void Button2Click();    // Start
  void Button1Click();    // Stop
  void FormDeactivate();  // another window of the program became active
  void Timer1Timer();     // poll tick
  void Timer2Timer();     // reply reader
  void Button15Click();   // request sender

  const PollState& State() const { return *this; }
  bool Polling() const { return Timer1.Enabled(); }

  // Observers for a headless run: each display refresh, and each tick with whether it found
  // the last request unanswered.
  std::function<void()> OnDisplayRefreshed;
  std::function<void(bool replyMissed)> OnPollTick;

 private:
  void OpenPort();
  void SetStopped(bool stopped);
  void RunPollStep(const std::function<void()>& step);
  void ReadWaiting();
  void DiscardWaiting();
  bool AwaitingSlowReply() const;
  platform::EventLoop& loop_;
  std::string received_;  // what arrived since the request, its echo dropped
  std::string echo_;      // the request's bytes still expected back from an echoing adapter
  // The tick after a missed reply asks for nothing: the reply may still come, late, and is
  // discarded at the next tick instead of being taken for the next value.
  bool waitingOutLateReply_ = false;
  bool networkLink_ = false;      // the port is a network link: replies may be slow
  std::int64_t requestSentMs_ = 0;
  bool replyRead_ = false;        // the outstanding request's reply was read, a number or not
  bool replySlow_ = false;        // a tick came before the outstanding request's reply
};

}  // namespace monitor
