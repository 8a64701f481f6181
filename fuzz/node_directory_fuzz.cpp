// arcgsm's node directory read from arbitrary bytes in place of gsm_csd.ini. Checks: one phone
// and one name per listed node, all the counted nodes listed when the count fits the directory,
// and every text one line of the file: valid UTF-8 taken as it is from a file that is UTF-8,
// else read as Windows-1251.
#include <algorithm>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "gsm/node_directory.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace {

using fuzz::Check;

constexpr std::int32_t kDirectorySlots = 256;
constexpr std::string_view kUnassigned = "\xEF\xBF\xBD";  // U+FFFD, for the byte 0x98

// A value of the file as the list and the number field get it: on one line, and each
// character the reading of one Windows-1251 byte unless the file is UTF-8.
void CheckText(std::string text, bool utf8File) {
  Check(text.find_first_of("\r\n") == std::string::npos, "a value stays on its line", text);
  Check(platform::IsUtf8(text), "a value is UTF-8", text);
  if (utf8File) return;
  for (std::size_t at; (at = text.find(kUnassigned)) != std::string::npos;)
    text.erase(at, kUnassigned.size());
  Check(fuzz::Cp1251Text(text), "a value is Windows-1251 text", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  gsm::NodeDirectory directory;
  try {
    directory = gsm::ParseNodeDirectory(bytes);
  } catch (const platform::FileError&) {
    return 0;  // more nodes than a directory lists: refused as a whole
  }
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  const bool utf8File = platform::IsUtf8(bytes);
  const std::size_t listed = directory.NodeNames.size();
  Check(directory.NodePhones.size() == listed && directory.NodePorts.size() == listed &&
            directory.NodeAddresses.size() == listed && directory.NodeIds.size() == listed,
        "one phone, name, port, address and id per node");
  if (directory.NodeCount <= kDirectorySlots)
    Check(listed == static_cast<std::size_t>(std::max(directory.NodeCount, 0)),
          "a count that fits the directory lists that many nodes");
  for (std::size_t n = 0; n < listed; ++n) {
    CheckText(directory.NodePhones[n], utf8File);
    CheckText(directory.NodeNames[n], utf8File);
    CheckText(directory.NodePorts[n], utf8File);
    CheckText(directory.NodeAddresses[n], utf8File);
    CheckText(directory.NodeIds[n], utf8File);
  }
  return 0;
}
