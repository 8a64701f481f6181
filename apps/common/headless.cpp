/*
 * Drives an archive window without showing it. HeadlessRun presses Start, then each Step's button
 * in turn, waiting after each one for its end condition, and finally ends the connection through
 * ConnectionEnding and quits the loop with an exit status. Progress is driven by the window's own
 * notifications, since every control change calls Check. Memo lines go to standard output; status
 * texts and a progress bar go to standard error. The file also holds the shared command-line
 * reading, the common options and their help rows.
 */
#include "apps/common/headless.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <utility>

#include "apps/common/extra_exports.h"
#include "apps/common/termination.h"
#include "platform/errors.h"
#include "platform/system_error.h"

namespace app {

using namespace platform;

ConnectionEnding::ConnectionEnding(archive::ArchiveWindow& form, EventLoop& loop)
    : form_(form), loop_(loop) {}

// Cancels a pending bound task so it cannot fire after this object is gone.
ConnectionEnding::~ConnectionEnding() { loop_.cancel(bound_); }

void ConnectionEnding::Begin(std::function<void()> ended) {
  ended_ = std::move(ended);
  // With the port already closed, nothing is scheduled, and the Check below calls back at once.
  if (form_.MSComm1.PortOpen()) {
    // Scheduled before EndConnection starts, so even a hang-up that never finishes is cut short by
    // pressing Stop after kEndingBoundMs.
    bound_ = loop_.schedule(kEndingBoundMs, [this] {
      bound_ = 0;
      if (form_.MSComm1.PortOpen()) RunHandler([this] { form_.Button3->Click(); });
      Check();
    });
    RunHandler([this] { form_.EndConnection(); });
  }
  Check();
}

void ConnectionEnding::Check() {
  if (!ended_ || form_.MSComm1.PortOpen()) return;
  loop_.cancel(bound_);
  bound_ = 0;
  // Ended_ is cleared before the call, so a Check made from inside the callback cannot run it a
  // second time.
  std::exchange(ended_, nullptr)();
}

HeadlessRun::HeadlessRun(std::string program, archive::ArchiveWindow& form, EventLoop& loop)
    : program_(std::move(program)), form_(form), loop_(loop),
      terminal_(isatty(STDERR_FILENO) == 1), statusLines_(std::cerr, terminal_),
      ending_(form, loop) {
  form_.WritesEmptyReports = false;
}

void HeadlessRun::Begin(std::vector<Step> steps) {
  steps_ = std::move(steps);
  Watch();
  // Any error reported through the platform reporter ends the run with the usage exit status.
  SetErrorReporter([this](const Error& e) {
    statusLines_.Break();
    Say(program_, e.what());
    Finish(kExitUsage);
  });
  form_.engine.OnRunEnded = [this](bool completed) {
    // An incomplete run while already finishing is left alone; otherwise it is reported as no link
    // and sets that exit status.
    if (!completed) {
      // A connection that failed or was lost has said so already: no meter was to blame.
      if (finishing_) return;
      SayNoLink();
      return Finish(kExitNoLink);
    }
    exchangeEnded_ = true;
    Check();
  };
  // Start is pressed from the loop after Begin returns. If pressing it already led to Finish, the
  // steps never begin.
  loop_.schedule(0, [this] {
    RunHandler([this] { form_.Button2->Click(); });
    if (!finishing_) Next();
  });
}

void HeadlessRun::Interrupt(int signal) { End(ExitStatusOfSignal(signal)); }

void HeadlessRun::Print(const std::string& line) {
  statusLines_.Break();  // the same terminal may show both
  std::cout << line << std::endl;
  CheckOutput();
}

void HeadlessRun::CheckOutput() {
  if (std::cout || outputFailed_) return;
  outputFailed_ = true;
  statusLines_.Break();
  Say(program_, "Ошибка записи в стандартный вывод: " + SystemErrorText(errno));
  End(kExitUsage);
}

void HeadlessRun::Watch() {
  form_.Memo1->OnLineAdded = [this](const std::string& line) { Print(line); };
  for (const auto& c : form_.controls()) {
    Control* control = c.get();
    control->OnChanged = [this, control](Control&) {
      if (control == form_.StatusBar1) PrintStatus();
      if (control == form_.Gauge1) ShowProgress();
      Check();
    };
  }
}

void HeadlessRun::Next() {
  // After the last step the run finishes with status_, which stays kExitOk unless something else
  // set it.
  if (current_ == steps_.size()) return Finish(status_);
  waiting_ = true;
  exchangeEnded_ = false;
  const Step& step = steps_[current_];
  RunHandler([&step] {
    if (step.before) step.before();
    step.button->Click();
  });
  // Checked at once, for a step whose end condition already holds after the click.
  Check();
}

bool HeadlessRun::Finished(const Step& step) const {
  switch (step.until) {
    case Step::Until::ExchangeEnds: return exchangeEnded_;
    case Step::Until::PortCloses: return !form_.MSComm1.PortOpen();
    case Step::Until::Condition: return step.condition();
  }
  return false;
}

void HeadlessRun::Check() {
  // Once finishing, window changes only serve to notice the port closing.
  if (finishing_) return ending_.Check();
  if (!waiting_ || !Finished(steps_[current_])) return;
  waiting_ = false;
  if (steps_[current_].afterwards) {
    statusLines_.Break();  // what it prints may share the terminal
    steps_[current_].afterwards();
    CheckOutput();
    // The afterwards output may have failed, and CheckOutput then ends the run, so no further step
    // is scheduled.
    if (finishing_) return;
  }
  ++current_;
  // The next step is pressed from the loop, not from inside the handler that finished this one.
  loop_.schedule(0, [this] {
    if (!finishing_) Next();
  });
}

void HeadlessRun::Finish(int status) {
  // The first status wins here; only End replaces it while the run is finishing.
  if (finishing_) return;
  finishing_ = true;
  status_ = status;
  // The connection ends as the window ends it (Stop; in a modem call the hang-up first),
  // unless a step (an archive read) ended it already; the program quits once the port is closed.
  loop_.schedule(0, [this] { ending_.Begin([this] { Quit(); }); });
}

void HeadlessRun::End(int status) {
  // Already finishing: the new status overwrites the old one, and Finish then returns without
  // starting a second ending.
  if (finishing_) status_ = status;
  Finish(status);
}

void HeadlessRun::Quit() {
  // Guards against a second quit if the ending's callback comes again.
  if (quitting_) return;
  quitting_ = true;
  statusLines_.Break();
  loop_.quit(status_);
}

void HeadlessRun::PrintStatus() {
  // The texts of every request and reply would be thousands of lines in an archive read;
  // the progress shows those, and every other status text gets a line of its own.
  static const std::string kChatter[] = {"Запрос данных", "Данные приняты"};
  for (int i = 0; i < 2; ++i) {
    const std::string& text = form_.StatusBar1->Panels[i];
    // Each of the two panels prints only when its text changes. An empty or chatter text is
    // remembered but not printed.
    if (text == shownStatus_[i]) continue;
    shownStatus_[i] = text;
    if (text == kChatter[0] || text == kChatter[1] || text.empty()) continue;
    statusLines_.Show(text);
  }
}

// The meter gave no answer: which port, line settings and address were tried.
void HeadlessRun::SayNoLink() {
  statusLines_.Break();
  Say(program_, "нет ответа: " + MeterOnLine(form_.ComboBox1->Text, form_.ComboBox10->Text,
                                              form_.ComboBox11->Text));
}

void HeadlessRun::ShowProgress() {
  if (!terminal_ || !form_.engine.Running()) return;
  const int percent = form_.Gauge1->PercentDone();
  if (percent == shownPercent_) return;
  shownPercent_ = percent;
  // The bar is 40 characters wide: 65 % fills 26 with '#' and pads 14 with spaces, then appends "
  // 65%".
  const int filled = percent * 40 / 100;
  statusLines_.Progress("[" + std::string(static_cast<std::size_t>(filled), '#') +
                        std::string(static_cast<std::size_t>(40 - filled), ' ') + "] " +
                        std::to_string(percent) + "%");
}

Args::Args(int argc, char** argv) : args_(CommandLineWords(argc, argv)) {}

bool Args::has(const std::string& option) const {
  for (const auto& a : args_)
    if (a == option) return true;
  return false;
}

std::string Args::value(const std::string& option) {
  // Throws when no word is left after the option.
  if (done()) throw UsageError("у параметра " + option + " нет значения");
  return next();
}

}  // namespace app

namespace app {

std::vector<HelpRow> CommonOptionRows() {
  std::vector<HelpRow> rows = LineOptionRows();
  const std::vector<HelpRow> archive = {
      {"--data-dir ПАПКА", "папка данных (по умолчанию $TM517_HOME, иначе ~/tm517)"},
      {"--stamp МЕТКА", "метка в именах файлов отчётов (по умолчанию дата и время)"},
      {"--csv", "ещё файлы CSV в arc/csv/ (UTF-8)"},
      {"--charts", "ещё рисунки PNG суточного и часового расхода в arc/graf/"}};
  rows.insert(rows.end(), archive.begin(), archive.end());
  rows.push_back({"--timeout МС", "порог таймаута обмена, мс (по умолчанию свой у\n"
                                  "программы; на сетевом порту не меньше 2592)"});
  for (HelpRow& row : TraceAndHelpRows()) rows.push_back(std::move(row));
  return rows;
}

namespace {

// An address outside the list would be taken by its low byte: another meter on the line.
std::string Address(const std::string& text) {
  // The text is validated as a whole number from 0 to 255 and kept as the text given.
  WholeNumberOption("--address", text, 0, 255);
  return text;
}

// An empty folder would silently be the default one.
std::string Folder(const std::string& text) {
  if (text.empty()) throw UsageError("--data-dir: пустое имя папки");
  return text;
}

}  // namespace

// Longer than ten minutes is no time-out an operator means.
constexpr long long kMostTimeoutMs = 600000;

int TimeoutMs(const std::string& text) {
  try {
    const long long n = ParseInteger(text);
    // A text that is not a number and a number out of range both fall through to the same
    // UsageError; "0" and "abc" both get it.
    if (n >= 1 && n <= kMostTimeoutMs) return static_cast<int>(n);
  } catch (const ConversionError&) {
  }
  throw UsageError("--timeout: ожидается число миллисекунд от 1 до " +
                   std::to_string(kMostTimeoutMs) + ", а не «" + text + "»");
}

bool TakeCommonOption(Args& args, const std::string& option, CommonOptions& common) {
  if (option == "--port") common.port = args.value(option);
  else if (option == "--speed") common.speed = LineSettingsOption(args.value(option));
  else if (option == "--address") common.address = Address(args.value(option));
  else if (option == "--stamp") common.stamp = args.value(option);
  else if (option == "--data-dir") common.dataDir = Folder(args.value(option));
  else if (option == "--csv") common.csv = true;
  else if (option == "--charts") common.charts = true;
  else if (option == "--trace") common.trace = args.value(option);
  else if (option == "--timeout") common.timeoutMs = TimeoutMs(args.value(option));
  else return false;
  // Once set, fieldGiven stays set: any taken option for which KeepsWindow is false turns it on.
  common.fieldGiven = common.fieldGiven || !KeepsWindow(option);
  return true;
}

void ApplyCommonOptions(const CommonOptions& common, archive::ArchiveWindow& form) {
  // The timeout is always copied, so 0 leaves the program's own.
  form.TimeoutMs = common.timeoutMs;
  // The window's fields are overwritten only when some field option was given. An empty stamp
  // keeps the window's own.
  if (common.fieldGiven) {
    form.ComboBox1->Text = common.port;
    form.ComboBox10->Text = common.speed;
    form.ComboBox11->Text = common.address;
    if (!common.stamp.empty()) form.Edit2->Text = common.stamp;
  }
  if (!common.csv && !common.charts) return;
  // The data folder is captured by value when the options are applied; the closure uses that value
  // at each export.
  const std::string dataDir = form.DataDir();
  form.ExtraExports = [dataDir, csv = common.csv, charts = common.charts](
                          const report::ArchiveSeries& series, const std::string& stamp) {
    std::vector<platform::WholeFile> files;
    if (csv) files = CsvFiles(series, dataDir + "arc/", stamp);
    if (charts)
      for (auto& chart : ChartFiles(series, dataDir, stamp)) files.push_back(std::move(chart));
    return files;
  };
}

}  // namespace app
