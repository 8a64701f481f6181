#pragma once
// Headless runs of the archive programs: the window's fields set from the command line, the
// operator's steps pressed one after another between Start and Stop, what the window would
// show printed, and an exit status.
#include <functional>
#include <string>
#include <vector>

#include "apps/common/status_lines.h"
#include "apps/common/usage.h"
#include "archive/archive_window.h"
#include "platform/event_loop.h"

namespace app {

// One operator step: the button to press, and when its work has finished.
struct Step {
  enum class Until {
    ExchangeEnds,  // the operation it started completed, follow-up included
    PortCloses,    // its work ends with Stop (an archive read, a hang-up)
    Condition,     // `condition` holds (checked after every change the window shows)
  };
  platform::Button* button;
  Until until = Until::ExchangeEnds;
  std::function<void()> before{};      // fields set as the operator would just before pressing
  std::function<bool()> condition{};
  std::function<void()> afterwards{};  // what to print once it finished
};

// Ends a window's connection as the operator would (Stop; in a call the hang-up first, escape
// and "ATH") and then calls back. A connection still up kEndingBoundMs later is stopped at
// once: the stop request goes out and the port closes.
class ConnectionEnding {
 public:
  static constexpr int kEndingBoundMs = 7000;  // the hang-up takes 6 s

  ConnectionEnding(archive::ArchiveWindow& form, platform::EventLoop& loop);
  ~ConnectionEnding();
  // Starts ending the connection; `ended` runs once the port is closed.
  void Begin(std::function<void()> ended);
  // To be called when the window changed: calls back once the port is closed.
  void Check();

 private:
  archive::ArchiveWindow& form_;
  platform::EventLoop& loop_;
  std::function<void()> ended_;
  platform::TaskId bound_ = 0;
};

class HeadlessRun {
 public:
  HeadlessRun(std::string program, archive::ArchiveWindow& form, platform::EventLoop& loop);
  // Presses Start, then the steps, then Stop if the connection is still up; the loop is told
  // to quit with the exit status at the end.
  void Begin(std::vector<Step> steps);
  // A signal ends the run: the connection ends as at any other end, and the exit status is
  // 128 + the signal's number.
  void Interrupt(int signal);

 private:
  void Watch();
  void Next();
  void Check();
  void Finish(int status);
  // Ends the run with this status whatever it was ending with.
  void End(int status);
  void Print(const std::string& line);
  // A failed write of standard output ends the run (exit status 2) with a message.
  void CheckOutput();
  void Quit();
  bool Finished(const Step& step) const;
  void PrintStatus();
  void ShowProgress();
  void SayNoLink();

  const std::string program_;
  archive::ArchiveWindow& form_;
  platform::EventLoop& loop_;
  std::vector<Step> steps_;
  std::size_t current_ = 0;
  bool waiting_ = false;
  bool exchangeEnded_ = false;
  int shownPercent_ = -1;
  bool finishing_ = false;
  bool quitting_ = false;
  bool outputFailed_ = false;
  int status_ = kExitOk;
  std::string shownStatus_[2];
  bool terminal_;
  StatusLines statusLines_;
  ConnectionEnding ending_;
};

// Command-line reading shared by the programs.
class Args {
 public:
  Args(int argc, char** argv);
  bool empty() const { return args_.empty(); }
  bool done() const { return i_ >= args_.size(); }
  const std::string& peek() const { return args_[i_]; }
  bool has(const std::string& option) const;
  std::string next() { return args_[i_++]; }
  // The value of an option that takes one; a missing value is a usage error.
  std::string value(const std::string& option);

 private:
  std::vector<std::string> args_;
  std::size_t i_ = 0;
};

}  // namespace app

namespace app {

// The fields every archive program takes from the command line.
struct CommonOptions {
  std::string port = "1";
  std::string speed = "115200,N,8,1";
  std::string address = "0";
  std::string dataDir;  // empty: $TM517_HOME, else ~/tm517
  std::string stamp;    // empty: built from the PC clock
  bool csv = false;     // CSV files beside the reports
  bool charts = false;  // PNG charts of the increments
  std::string trace;    // a file for the traffic on the line
  int timeoutMs = 0;    // the exchange's time-out threshold; 0: the program's own
  // A field of the window was given: the program runs headless even without actions.
  bool fieldGiven = false;
};

// The --timeout text as milliseconds, 1 to ten minutes; else a UsageError naming it.
int TimeoutMs(const std::string& text);

// Takes `option` (already read from `args`) if it is a common one; false if it is not.
bool TakeCommonOption(Args& args, const std::string& option, CommonOptions& common);

// Sets the window's fields from the options and asks for the further forms of the export.
void ApplyCommonOptions(const CommonOptions& common, archive::ArchiveWindow& form);

// The help rows of the common options.
std::vector<HelpRow> CommonOptionRows();

}  // namespace app
