#pragma once
// linkmon without a window: the fields are set from the command line, Start is pressed, each
// display refresh is printed as one line, and Stop is pressed after the last one.
#include <bitset>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "apps/common/status_lines.h"
#include "apps/common/usage.h"
#include "apps/linkmon/linkmon_form.h"

namespace linkmon {

constexpr int kExitOk = app::kExitOk;
constexpr int kExitUsage = app::kExitUsage;    // a bad option, or a port that cannot be opened
constexpr int kExitNoReply = app::kExitNoLink;  // the meter stopped answering

// Fields left empty keep the window's own initial values.
struct Options {
  std::optional<std::string> port, speed, address, period;
  int cycles = 1;  // display refreshes to wait for
  std::string trace;  // a file for the traffic on the line; also in window mode
};

struct CommandLine {
  enum class Mode { Window, Headless, Help, UsageError };
  Mode mode = Mode::Window;
  Options options;
  std::string error;  // the usage error's message
};

CommandLine ParseCommandLine(const std::vector<std::string>& args);
std::string Usage();  // the text of --help

// Runs one headless session on `form`; the loop is told to quit with the exit status. While it
// runs, failed handlers are reported on `err` and end the session.
class HeadlessRun {
 public:
  HeadlessRun(TForm1& form, EventLoop& loop, Options options, std::ostream& out,
              std::ostream& err);

  // Sets the fields and presses Start; run it from the loop.
  void Begin();
  // A signal ends the run as its last refresh would, with exit status 128 + its number.
  void Interrupt(int signal);

 private:
  bool ChoosePeriod(const std::string& period);
  void ShowStatus();
  bool WorthALine(std::size_t panel, const std::string& text);
  void NoteReply();
  void ShowDisplay();
  void CountTick(bool replyMissed);
  void Finish(int status);

  TForm1& form_;
  EventLoop& loop_;
  const Options options_;
  std::ostream& out_;
  std::ostream& err_;
  std::string shownStatus_[2];
  const bool terminal_;         // standard error is a terminal
  std::string shownLinkShape_;  // of the link's state last written when not on a terminal
  app::StatusLines statusLines_;
  // The values that have had a reply since Start, good or not a number; a refresh is printed
  // only once every one has, so that no line shows a value that was never asked for.
  std::bitset<monitor::kValueCount> answered_;
  int refreshes_ = 0;
  int missedInRow_ = 0;
  bool finishing_ = false;
  int status_ = kExitOk;
};

}  // namespace linkmon
