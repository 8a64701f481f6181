/*
 * Drives the linkmon form without a window. ParseCommandLine turns the words into options and a
 * mode; Begin hooks the status bar and poller, types the options into the fields and presses
 * Start. Status changes pass WorthALine into StatusLines, each reply marks its value in answered_,
 * and refreshes print tab-separated lines once all have answered. Finish runs once: from a
 * scheduled task it presses Stop if polling and quits the loop.
 */
#include "apps/linkmon/headless.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <iostream>
#include <utility>

#include "apps/common/usage.h"
#include "platform/errors.h"
#include "platform/system_error.h"

namespace linkmon {
namespace {

// Two full poll cycles without a good reply: the meter is taken as gone.
constexpr int kMissedTicksLimit = 24;

constexpr const char* kProgram = "linkmon";

void Press(Button& button) {
  RunHandler([&button] { button.Click(); });
}

}  // namespace

std::string Usage() {
  std::vector<app::HelpRow> options = app::LineOptionRows();
  options.push_back({"--period СЕК", "период опроса: 0,1 0,2 0,5 или 1,0 (по умолчанию 0,5)"});
  options.push_back({"--cycles N", "число строк показаний до остановки (по умолчанию 1)"});
  for (app::HelpRow& row : app::TraceAndHelpRows()) options.push_back(std::move(row));
  return app::HelpText(
      kProgram,
      "Текущие показания двух каналов расходомера TM517.\n" +
          app::WindowRuleHelp(false) +
          "Без окна программа нажимает «Старт» и печатает строку показаний, как только на\n"
          "каждое из двенадцати значений пришёл ответ после «Старт», и после каждого\n"
          "следующего цикла опроса; после последней строки нажимает «Стоп». Строка - восемь\n"
          "полей через табуляцию: текущее, счетчик, наработка и состояние канала 1, затем\n"
          "то же для канала 2. Тексты состояния связи идут в стандартный поток ошибок.\n",
      {{"Параметры", options},
       app::PortFormsHelp(),
       {app::kExitStatusTitle,
        {{"0", "все строки напечатаны"},
         {"2", "ошибка в параметрах; порт не открылся; файл трассировки\n"
               "не удалось создать - причина одной строкой в потоке ошибок"},
         {"3", "нет связи с прибором: два полных цикла опроса без ответа"},
         app::SignalExitRow()}}});
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  // Becomes false at the first option that KeepsWindow rejects, so "--trace f" alone keeps the
  // window while adding "--cycles 2" makes the run headless.
  bool windowKept = true;
  try {
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& name = args[i];
      // --help returns at once and ignores the words after it, but an error in a word before it is
      // reported instead.
      if (name == "--help") {
        line.mode = CommandLine::Mode::Help;
        return line;
      }
      std::optional<std::string>* field = name == "--port"      ? &line.options.port
                                          : name == "--speed"   ? &line.options.speed
                                          : name == "--address" ? &line.options.address
                                          : name == "--period"  ? &line.options.period
                                                                : nullptr;
      if (!field && name != "--cycles" && name != "--trace")
        throw app::UsageError("неизвестный параметр «" + name + "»");
      if (i + 1 == args.size()) throw app::UsageError("у параметра " + name + " нет значения");
      const std::string& value = args[++i];
      windowKept = windowKept && app::KeepsWindow(name);
      if (name == "--trace") line.options.trace = value;
      else if (name == "--cycles")
        line.options.cycles = static_cast<int>(app::WholeNumberOption(name, value, 1, INT_MAX));
      else {
        // An address outside the list would be taken by its low byte: another meter.
        if (name == "--address") app::WholeNumberOption(name, value, 0, 255);
        // These checks only throw; the field keeps the text as typed, which Begin then types into
        // the combo box.
        if (name == "--speed") app::LineSettingsOption(value);
        *field = value;
      }
    }
  } catch (const app::UsageError& e) {
    line.mode = CommandLine::Mode::UsageError;
    line.error = e.what();
    return line;
  }
  if (!windowKept) line.mode = CommandLine::Mode::Headless;
  return line;
}

HeadlessRun::HeadlessRun(TForm1& form, EventLoop& loop, Options options, std::ostream& out,
                         std::ostream& err)
    : form_(form), loop_(loop), options_(std::move(options)), out_(out), err_(err),
      terminal_(&err == &std::cerr && isatty(STDERR_FILENO) == 1),
      statusLines_(err, terminal_) {}

void HeadlessRun::Begin() {
  // Any reported error ends the run with status 2, after breaking the status line so the message
  // starts on its own line.
  SetErrorReporter([this](const Error& e) {
    statusLines_.Break();
    err_ << app::Message(kProgram, e.what()) << '\n';
    Finish(kExitUsage);
  });
  // Seeds the shown texts with the initial panels, so "Запрос-Ответ" and "Статус" are not printed
  // at the first change.
  for (std::size_t i = 0; i < 2; ++i) shownStatus_[i] = form_.StatusBar1->Panels[i];
  form_.StatusBar1->OnChanged = [this](Control&) {
    ShowStatus();
    NoteReply();
  };
  form_.Poll.OnDisplayRefreshed = [this] { ShowDisplay(); };
  form_.Poll.OnPollTick = [this](bool replyMissed) { CountTick(replyMissed); };

  if (options_.port) form_.ComboBox1->Type(*options_.port);
  if (options_.speed) form_.ComboBox10->Type(*options_.speed);
  if (options_.address) form_.ComboBox11->Type(*options_.address);
  // An unknown period ends the run before Start is pressed, because Finish only schedules the
  // quit.
  if (options_.period && !ChoosePeriod(*options_.period)) return Finish(kExitUsage);
  Press(*form_.Button2);
}

bool HeadlessRun::ChoosePeriod(const std::string& period) {
  std::string offered;
  for (RadioButton* radio : {form_.RadioButton1, form_.RadioButton2, form_.RadioButton3,
                             form_.RadioButton4}) {
    if (radio->Caption.get() == period) {
      RunHandler([radio] { radio->Click(); });
      return true;
    }
    offered += " " + radio->Caption.get();
  }
  statusLines_.Break();
  err_ << app::Message(kProgram, "--period: ожидается одно из" + offered + ", а не «" + period +
                                     "» " + app::HelpPointer(kProgram))
       << '\n';
  return false;
}

// Each status text as it changes.
void HeadlessRun::ShowStatus() {
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string& text = form_.StatusBar1->Panels[i];
    // A text is printed only when it has changed and passes WorthALine; shownStatus_ is updated
    // either way.
    if (text != shownStatus_[i] && WorthALine(i, text)) statusLines_.Show(text);
    shownStatus_[i] = text;
  }
}

// On a terminal every text shows, in place. Written to a file (a cron log), a cycle writes
// only what changes: the link's state once per state (a failure, a recovery), and a reply
// that is no number; not the request and the reply of every value.
bool HeadlessRun::WorthALine(std::size_t panel, const std::string& text) {
  if (terminal_) return true;
  // Panel 0 passes neither a text starting with the request prefix nor the reply prefix followed
  // only by digits, such as "Ответ канала №3"; any other text is written.
  if (panel == 0)
    return text.rfind("Запрос канала №", 0) != 0 &&
           app::StatusShape(text) != "Ответ канала №";
  std::string shape = app::StatusShape(text);
  // Panel 1 is written only when its shape changes: "Таймаут er=1" then "er=2" writes one line,
  // and a different wording writes again.
  return std::exchange(shownLinkShape_, shape) != shape;
}

// The reply reader names each reply it took, a number or not, in the first panel.
void HeadlessRun::NoteReply() {
  static const std::string kReply = "Ответ канала №";
  // bitset::set throws std::out_of_range for a PollIndex at or above kValueCount.
  if (form_.StatusBar1->Panels[0].get().rfind(kReply, 0) == 0)
    answered_.set(form_.Poll.State().PollIndex);
}

void HeadlessRun::ShowDisplay() {
  // Refreshes before every value has replied since Start print nothing and do not count toward
  // cycles.
  if (!answered_.all()) return;
  std::string line;
  for (const Label* label : {form_.Label1, form_.Label2, form_.Label5, form_.Label12,
                             form_.Label6, form_.Label7, form_.Label8, form_.Label13})
    line += (line.empty() ? "" : "\t") + label->Caption.get();
  statusLines_.Break();
  out_ << line << std::endl;
  if (!out_) {
    err_ << app::Message(kProgram, "Ошибка записи в стандартный вывод: " +
                                       platform::SystemErrorText(errno))
         << '\n';
    return Finish(kExitUsage);
  }
  if (++refreshes_ == options_.cycles) Finish(kExitOk);
}

void HeadlessRun::CountTick(bool replyMissed) {
  // A tick with a reply resets the count; 24 misses in a row end the run with status 3.
  missedInRow_ = replyMissed ? missedInRow_ + 1 : 0;
  if (missedInRow_ < kMissedTicksLimit) return;
  statusLines_.Break();
  err_ << app::Message(kProgram, "нет связи: два полных цикла опроса без ответа, " +
                                     app::MeterOnLine(form_.ComboBox1->Text, form_.ComboBox10->Text,
                                                      form_.ComboBox11->Text))
       << '\n';
  Finish(kExitNoReply);
}

void HeadlessRun::Interrupt(int signal) {
  // status_ is set before Finish, so an already scheduled finish still quits with 128 + signal,
  // since the task reads status_ only when it runs; SIGINT (2) gives 130.
  status_ = 128 + signal;
  Finish(status_);
}

// Presses Stop if polling and ends the loop, once the running handler has returned.
void HeadlessRun::Finish(int status) {
  if (std::exchange(finishing_, true)) return;
  status_ = status;
  loop_.schedule(0, [this] {
    if (form_.Poll.Polling()) Press(*form_.Button1);
    loop_.quit(status_);
  });
}

}  // namespace linkmon
