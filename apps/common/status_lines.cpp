/*
 * Prints status texts on a stream: piped, each on its own line; on a terminal, a text whose
 * digit-free shape matches the kept text overwrites it with carriage return and erase-line, while
 * other texts and progress bars start a fresh line.
 */
#include "apps/common/status_lines.h"

#include <algorithm>
#include <cctype>

namespace app {

std::string StatusShape(std::string text) {
  text.erase(std::remove_if(text.begin(), text.end(),
                            [](unsigned char c) { return std::isdigit(c) != 0; }),
             text.end());
  return text;
}

void StatusLines::Show(const std::string& text) {
  if (!terminal_) {
    out_ << text << std::endl;
    return;
  }
  std::string shape = StatusShape(text);
  // A new wording leaves the old text on its own line above, while the same wording with new
  // numbers is overwritten.
  if (kept_ && shape != keptShape_) out_ << '\n';
  out_ << "\r\x1b[K" << text << std::flush;
  used_ = kept_ = true;
  keptShape_ = std::move(shape);
}

void StatusLines::Progress(const std::string& bar) {
  if (!terminal_) return;
  if (kept_) out_ << '\n';
  out_ << "\r\x1b[K" << bar << std::flush;
  used_ = true;
  kept_ = false;
}

void StatusLines::Break() {
  if (!used_) return;
  out_ << '\n' << std::flush;
  used_ = kept_ = false;
}

}  // namespace app
