/*
 * Reads the node directory: ReadNodeDirectory accepts only a regular file within
 * kLargestNodeDirectory and passes its bytes to ParseNodeDirectory. That drops a byte-order mark,
 * chooses UTF-8 or Windows-1251 once for the whole file, and gathers the "baza" section's keys
 * through SectionValues. The count, and the highest node key found when the count is large, bound
 * how many nodes are listed. Each node then fills one entry of each of the five parallel vectors,
 * empty where its key is missing.
 */
#include "gsm/node_directory.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>

#include "platform/errors.h"
#include "platform/text.h"

namespace gsm {
namespace {

constexpr const char* kSection = "baza";
constexpr const char* kCountKey = "kol_uzlov";
constexpr const char* kPhoneKey = "tel_";
constexpr const char* kNameKey = "name_u";
constexpr const char* kPortKey = "port_";
constexpr const char* kAddressKey = "adr_";
constexpr const char* kIdKey = "id_";
constexpr std::int32_t kDirectorySlots = 256;

// Only ASCII letters are lowered; other bytes, such as Windows-1251 or UTF-8 letters, stay as they
// are.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view Trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// The keys and values of the section, as bytes: key names in lower case (ini keys ignore
// case), the first of repeated keys kept, values with the blanks around them removed.
std::map<std::string, std::string> SectionValues(std::string_view ini, std::string_view section) {
  std::map<std::string, std::string> values;
  bool inSection = false;
  while (!ini.empty()) {
    // A line ends at CR or LF; for CR LF the LF is then read as an empty line and skipped. The
    // last line may lack a break, in which case eol is npos and the rest is taken.
    const auto eol = ini.find_first_of("\r\n");
    const std::string_view line = Trim(ini.substr(0, eol));
    ini.remove_prefix(eol == std::string_view::npos ? ini.size() : eol + 1);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const auto close = line.find(']');
      // A header without "]" also closes the current section; the compared name is trimmed and
      // lowered, so "[ BAZA ]" opens it.
      inSection =
          close != std::string_view::npos && Lower(Trim(line.substr(1, close - 1))) == section;
      continue;
    }
    const auto eq = line.find('=');
    // Lines before the first header and lines without "=" are ignored; the value runs from the
    // first "=", so "tel_1 = 12=3" gives "12=3".
    if (!inSection || eq == std::string_view::npos) continue;
    // emplace leaves an existing key untouched, so the first of repeated keys wins.
    values.emplace(Lower(Trim(line.substr(0, eq))), std::string(Trim(line.substr(eq + 1))));
  }
  return values;
}

// N of a key "<prefix>N" (decimal, no leading zeros, 1 or more), if the key is one.
std::optional<std::int32_t> NodeNumber(const std::string& key, std::string_view prefix) {
  if (key.rfind(prefix, 0) != 0) return std::nullopt;
  const std::string_view digits = std::string_view(key).substr(prefix.size());
  // At most ten digits keep n below 10^10, so the int64 cannot overflow; a leading zero is refused
  // because lookups build keys with std::to_string, which never writes one.
  if (digits.empty() || digits.size() > 10 || digits[0] == '0') return std::nullopt;
  std::int64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(n);
}

std::int32_t HighestNodeKey(const std::map<std::string, std::string>& values) {
  std::int32_t highest = 0;
  for (const auto& [key, value] : values)
    for (const char* prefix : {kPhoneKey, kNameKey, kPortKey, kAddressKey, kIdKey})
      if (auto n = NodeNumber(key, prefix)) highest = std::max(highest, *n);
  return highest;
}

std::int32_t Count(const std::map<std::string, std::string>& values) {
  // A missing count, one that ParseInteger refuses, or one outside int32 reads as 0; a negative
  // count is kept and lists no nodes.
  const auto it = values.find(kCountKey);
  if (it == values.end()) return 0;
  try {
    const long long n = platform::ParseInteger(it->second);
    using Limits = std::numeric_limits<std::int32_t>;
    if (n < Limits::min() || n > Limits::max()) return 0;
    return static_cast<std::int32_t>(n);
  } catch (const platform::ConversionError&) {
    return 0;
  }
}

std::string Value(const std::map<std::string, std::string>& values, const std::string& key,
                  bool utf8) {
  const auto it = values.find(key);
  if (it == values.end()) return {};
  return utf8 ? it->second : platform::FromCp1251(it->second);
}

}  // namespace

NodeDirectory ParseNodeDirectory(std::string_view iniBytes) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (iniBytes.starts_with(kByteOrderMark)) iniBytes.remove_prefix(kByteOrderMark.size());
  const bool utf8 = platform::IsUtf8(iniBytes);
  const auto values = SectionValues(iniBytes, kSection);
  NodeDirectory d;
  d.NodeCount = Count(values);
  // For example, a count of 300 with keys up to tel_5 lists 5 nodes, while a count of 200 lists
  // 200 even with no keys, all of them empty.
  const std::int32_t listed = d.NodeCount <= kDirectorySlots
                                  ? d.NodeCount
                                  : std::min(d.NodeCount, HighestNodeKey(values));
  if (listed > kMostListedNodes)
    throw platform::FileError("В справочнике узлов " + std::to_string(d.NodeCount) +
                              " узлов (kol_uzlov), читается не больше " +
                              std::to_string(kMostListedNodes));
  for (std::int32_t n = 1; n <= listed; ++n) {
    d.NodePhones.push_back(Value(values, kPhoneKey + std::to_string(n), utf8));
    d.NodeNames.push_back(Value(values, kNameKey + std::to_string(n), utf8));
    d.NodePorts.push_back(Value(values, kPortKey + std::to_string(n), utf8));
    d.NodeAddresses.push_back(Value(values, kAddressKey + std::to_string(n), utf8));
    d.NodeIds.push_back(Value(values, kIdKey + std::to_string(n), utf8));
  }
  return d;
}

NodeDirectory ReadNodeDirectory(const std::string& path) {
  // Only a regular file is read: a folder or a pipe in its place gives no directory.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return {};
  const auto refuse = [&path] {
    return platform::FileError("Справочник узлов " + path + " больше " +
                               std::to_string(kLargestNodeDirectory / 1024) +
                               " КиБ и не прочитан");
  };
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  // If the size cannot be read, this check is skipped; the bounded read below still refuses an
  // oversized file.
  if (!ec && size > kLargestNodeDirectory) throw refuse();
  // Read no further than the limit, also when the file grows meanwhile.
  std::ifstream file(path, std::ios::binary);
  // One byte beyond the limit lets a file that grew past it be told apart from one exactly at it.
  std::string bytes(kLargestNodeDirectory + 1, '\0');
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(file.gcount()));
  if (bytes.size() > kLargestNodeDirectory) throw refuse();
  try {
    return ParseNodeDirectory(bytes);
  } catch (const platform::FileError& e) {
    throw platform::FileError(path + ": " + e.what());
  }
}

}  // namespace gsm
