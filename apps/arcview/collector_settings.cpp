/*
 * Finds the ARCCOLLECT_OPTIONS line in a settings text and splits its value into words. Each
 * matching line overwrites the value, so the last one counts. The split is at blanks, so it keeps
 * no quoted words together.
 */
#include "apps/arcview/collector_settings.h"

#include <sstream>

namespace arcview {

std::vector<std::string> CollectorOptions(const std::string& settingsText) {
  static const std::string kKey = "ARCCOLLECT_OPTIONS=";
  std::string value;
  std::istringstream lines(settingsText);
  for (std::string line; std::getline(lines, line);) {
    const auto start = line.find_first_not_of(" \t");
    // Leading blanks are skipped. A line whose first text is not the key, including a "#" comment,
    // is ignored.
    if (start == std::string::npos || line.compare(start, kKey.size(), kKey) != 0) continue;
    value = line.substr(start + kKey.size());
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
    const bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                        value.back() == value.front();
    if (quoted) value = value.substr(1, value.size() - 2);
  }
  std::vector<std::string> words;
  std::istringstream split(value);
  for (std::string word; split >> word;) words.push_back(word);
  return words;
}

}  // namespace arcview
