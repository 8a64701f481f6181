/*
 * Builds the texts of a modem call: the dial string, which is refused when the number holds a byte
 * below 0x20, the name of a number's source for that refusal, the dial's log line, and the modem's
 * received bytes split into log lines.
 */
#include "gsm/modem_call.h"

#include <cstdio>

#include "platform/errors.h"
#include "platform/text.h"

namespace gsm {

std::string DialText(const std::string& number, const std::string& source) {
  for (unsigned char c : number)
    if (c < 0x20) {
      char code[8];
      std::snprintf(code, sizeof code, "0x%02X", c);
      throw platform::ConversionError("Номер " + source + " содержит управляющий символ (" +
                                      code + ") и не набирается");
    }
  return number + "\r";
}

std::string NodeSource(int number, const std::string& name) {
  return "узла " + std::to_string(number) + " «" + name + "»";
}

std::string DialLogLine(const std::string& number) { return "Соединение с " + number + " ~30c "; }

std::vector<std::string> AnswerLines(std::string_view received) {
  if (received.ends_with("\r\n")) received.remove_suffix(2);
  const std::string text = platform::FromCp1251(received);
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      // A CR directly followed by LF counts as one break, and a lone CR or LF also ends a line, so
      // "A\r\rB" gives "A", "" and "B".
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.emplace_back();
    } else {
      lines.back() += text[i];
    }
  }
  return lines;
}

}  // namespace gsm
