#pragma once
// The status texts of a headless run on standard error. Piped, each change is a line of its
// own. On a terminal a text that only repeats the last one with other numbers ("Таймаут
// er=1" ... "er=20") overwrites it in place, so a struggling line reads as one counting line;
// any other text starts a new line.
//   Таймаут er=20            (on a terminal, after er=1 ... er=19 in the same place)
#include <ostream>
#include <string>

namespace app {

// The text without its digits: two texts of one shape say the same with other numbers.
std::string StatusShape(std::string text);

class StatusLines {
 public:
  StatusLines(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}

  void Show(const std::string& text);
  // A progress bar, on a terminal only: it takes the line until the next text.
  void Progress(const std::string& bar);
  // Ends the terminal's line, before anything else is written there.
  void Break();

 private:
  std::ostream& out_;
  const bool terminal_;
  bool used_ = false;  // the terminal's line holds a text or a bar
  bool kept_ = false;  // ... a text, which only a text of its shape overwrites
  std::string keptShape_;
};

}  // namespace app
