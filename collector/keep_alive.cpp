/*
 * Recognises a modem's keep-alive line pieces, remembers up to kMostKeepAliveTexts distinct ones,
 * and strips them out of the meter's read bytes.
 */
#include "collector/keep_alive.h"

#include <algorithm>

namespace collector {

bool KeepAliveFilter::IsKeepAlive(std::string_view piece) {
  const auto end = piece.find_first_of("\r\n");
  if (end == 0 || end == std::string_view::npos || piece[0] == '#' || piece[0] == '>')
    return false;
  const std::string_view text = piece.substr(0, end);
  const std::string_view lineEnd = piece.substr(end);
  // Everything after the first line end must be line-end characters: "ALIVE\r\n" qualifies,
  // "ALIVE\r\nX" does not.
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; }) &&
         lineEnd.find_first_not_of("\r\n") == std::string_view::npos;
}

void KeepAliveFilter::learn(std::string_view piece) {
  if (!IsKeepAlive(piece) || texts_.size() >= kMostKeepAliveTexts) return;
  if (std::find(texts_.begin(), texts_.end(), piece) == texts_.end()) texts_.emplace_back(piece);
}

std::string KeepAliveFilter::pass(std::string_view piece) {
  if (IsKeepAlive(piece)) {
    learn(piece);
    return {};
  }
  std::string bytes(piece);
  // Searching again from the erase point also catches a text repeated back to back; each learnt
  // text includes its line end.
  for (const std::string& text : texts_)
    for (auto at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at))
      bytes.erase(at, text.size());
  return bytes;
}

}  // namespace collector
