/*
 * Plays an AT-command modem between a program's byte stream and a meter. receive() gathers
 * command-state input into CR-ended lines for onLine(), which answers, hangs up, goes back on line
 * or starts dial(). dial() schedules its reply on the event loop, and a CONNECT reply switches to
 * data state. In data state receive() forwards every byte to toMeter and watches for "+++". The
 * escape and connect timers are shared state that the destructor and lineReleased() cancel.
 */
#include "sim/modem.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace sim {
namespace {

std::string Upper(std::string s) {
  // The cast to unsigned char keeps toupper defined for bytes above 127.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  // Example: " ATD1 " gives b = 1 and last = 4, so the length is 4 and the result is "ATD1".
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

bool DialCharsOnly(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '*' || c == '#' || c == ',' ||
           c == 'p' || c == 'P' || c == 't' || c == 'T' || c == 'w' || c == 'W';
  });
}

}  // namespace

Modem::Modem(platform::EventLoop& loop, ModemOptions options)
    : loop_(loop), options_(std::move(options)) {}

Modem::~Modem() {
  if (escapeTask_) loop_.cancel(escapeTask_);
  if (connectTask_) loop_.cancel(connectTask_);
}

void Modem::answer(const std::string& text) {
  if (send) send("\r\n" + text + "\r\n");
}

void Modem::receive(std::string_view bytes) {
  for (char c : bytes) {
    // Any byte but LF abandons an unanswered dial, and that byte is consumed rather than starting
    // a command line.
    if (unanswered_ && c != '\n') {
      unanswered_ = false;
      answer("NO CARRIER");
      continue;
    }
    if (state_ == State::Data) {
      // Any byte after "+++" within the guard time makes it data after all.
      if (escapeTask_) {
        loop_.cancel(escapeTask_);
        escapeTask_ = 0;
      }
      // Counts consecutive '+' bytes; in "x+++" the count reaches 3 on the third '+'.
      plusRun_ = c == '+' ? plusRun_ + 1 : 0;
      if (toMeter) toMeter(std::string(1, c));
      // The three '+' bytes have already gone to the meter; the switch to command state waits
      // escapeGuardMs, and any byte before then cancels it.
      if (plusRun_ == 3) {
        plusRun_ = 0;
        escapeTask_ = loop_.schedule(options_.escapeGuardMs, [this] {
          escapeTask_ = 0;
          state_ = State::Command;
          ++escapes_;
          answer("OK");
        });
      }
      continue;
    }
    if (c == '\r') {
      onLine(std::exchange(line_, {}));
    } else if (c != '\n' && line_.size() < 256) {
      line_ += c;
    }
  }
}

void Modem::fromMeter(const std::string& bytes) {
  // In command state the call may still be up, but its data is not passed on.
  if (state_ == State::Data && send) send(bytes);
}

void Modem::onLine(const std::string& raw) {
  lines_.push_back(raw);
  const std::string line = Trim(raw);
  if (line.empty()) return;
  // The line is still recorded in lines_ above, so commandLines() shows commands sent during a
  // dial.
  if (connectTask_) return;  // a dial in progress takes no commands
  const std::string up = Upper(line);
  if (up.rfind("AT", 0) == 0) {
    const std::string rest = up.substr(2);
    if (rest.rfind('D', 0) == 0) {
      // Cuts "ATD" from the original-case line; "atdt0123;" becomes "t0123;", then "0123;" without
      // the tone letter, then "0123".
      std::string number = Trim(line.substr(3));
      if (!number.empty() && (number[0] == 'T' || number[0] == 't' || number[0] == 'P' ||
                              number[0] == 'p'))
        number.erase(0, 1);  // ATDT, ATDP: tone or pulse
      if (!number.empty() && number.back() == ';') number.pop_back();
      dial(number);
    } else if (rest.rfind('H', 0) == 0) {
      callUp_ = false;
      answer("OK");
    } else if (rest.rfind('O', 0) == 0 && callUp_) {
      state_ = State::Data;
      answer(options_.dialReply);
    } else {
      answer("OK");
    }
    return;
  }
  // A line without the AT prefix still dials if it holds only dial characters.
  if (DialCharsOnly(line)) {
    dial(line);
    return;
  }
  answer("ERROR");
}

void Modem::dropCarrier() {
  if (!callUp_) return;
  callUp_ = false;
  state_ = State::Command;
  answer("NO CARRIER");
}

void Modem::lineReleased() {
  if (escapeTask_) loop_.cancel(escapeTask_);
  if (connectTask_) loop_.cancel(connectTask_);
  escapeTask_ = connectTask_ = 0;
  unanswered_ = false;
  callUp_ = false;
  state_ = State::Command;
  plusRun_ = 0;
  line_.clear();
}

void Modem::dial(const std::string& number) {
  dialled_ = number;
  // answerDial decides per number; an empty optional means the dial gets no answer at all.
  const std::optional<std::string> reply = answerDial ? answerDial(number) : options_.dialReply;
  if (!reply) {
    // No connect task is set, so the next non-LF byte ends this dial with NO CARRIER.
    unanswered_ = true;
    return;
  }
  // The reply text is copied into the task because the optional is local to this call.
  connectTask_ = loop_.schedule(options_.connectDelayMs, [this, reply = *reply] {
    connectTask_ = 0;
    answer(reply);
    // Replies such as BUSY are sent, but the modem stays in command state with no call up.
    if (reply.rfind("CONNECT", 0) == 0) {
      callUp_ = true;
      state_ = State::Data;
      plusRun_ = 0;
    }
  });
}

}  // namespace sim
