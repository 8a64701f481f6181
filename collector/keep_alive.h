#pragma once
// The keep-alive texts of a modem that calls in. Between the meter's replies such a modem may
// send a text of its own ("ALIVE", its identification ...) on the same connection, which must
// never reach the exchange as part of a reply. A keep-alive comes as a piece of its own: a line
// of printable text with its line end. The meter's replies begin with "#" (binary) or ">"
// (text), so a piece that begins otherwise and is such a line is a keep-alive and is learnt;
// a learnt text is taken out wherever it comes again.
#include <string>
#include <string_view>
#include <vector>

namespace collector {

class KeepAliveFilter {
 public:
  // Bytes that came outside a read: every piece that is a keep-alive line is learnt.
  void learn(std::string_view piece);
  // A piece of a read: the keep-alive texts taken out, the meter's bytes as they came.
  std::string pass(std::string_view piece);

 private:
  static bool IsKeepAlive(std::string_view piece);
  std::vector<std::string> texts_;
};

// A modem has few keep-alive texts; beyond this many, no more are learnt.
constexpr std::size_t kMostKeepAliveTexts = 4;

}  // namespace collector
