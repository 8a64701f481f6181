#pragma once
// The directory of metering nodes that arcgsm may call: "gsm_csd.ini" in the data folder, a
// Windows ini text in Windows-1251 prepared outside the programs and only read here. Section
// "baza": "kol_uzlov" the number of nodes, "tel_N" and "name_uN" the telephone entry and the
// name of node N (from 1). The collector reads two more keys per node that arcgsm ignores:
// "port_N", a port that reaches the node without a dial, "adr_N", the meter's address, and
// "id_N", the identification that the node's modem sends when it calls in.
// Operators also edit it on Linux: a file whose bytes are valid UTF-8 (with or without a
// byte-order mark) is read as UTF-8.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gsm {

inline constexpr const char* kNodeDirectoryFile = "gsm_csd.ini";
// The number field's text until a node is chosen: a placeholder in international form.
inline constexpr const char* kPlaceholderPhone = "+79001234567";
// The node list's text until a node is chosen.
inline constexpr const char* kNodeListText = "Узел учета";

struct NodeDirectory {
  std::int32_t NodeCount = 0;           // "kol_uzlov" as given (0: missing, not a number)
  std::vector<std::string> NodePhones;  // index N - 1: "tel_N", UTF-8, empty when missing
  std::vector<std::string> NodeNames;   // index N - 1: "name_uN", UTF-8, empty when missing
  std::vector<std::string> NodePorts;   // index N - 1: "port_N", UTF-8, empty when missing
  std::vector<std::string> NodeAddresses;  // index N - 1: "adr_N" as written, empty when missing
  std::vector<std::string> NodeIds;  // index N - 1: "id_N", UTF-8, empty when missing
};

// A directory is a small file: one larger than this is no directory and is not read.
constexpr std::uintmax_t kLargestNodeDirectory = 1024 * 1024;

// The most nodes a directory lists: more than a file of kLargestNodeDirectory can name.
constexpr std::int32_t kMostListedNodes = 99999;

// Nodes 1 to NodeCount are listed; a count above the 256 nodes a directory is made for lists
// them only as far as the file has keys for, so that a wild count costs nothing. A directory
// that would list more than kMostListedNodes (a wild key number) is a FileError that names the
// limit: no node of it is left out unsaid. A missing or unreadable file, a missing section or
// count give an empty directory; a file over kLargestNodeDirectory is a FileError that names
// it.
NodeDirectory ReadNodeDirectory(const std::string& path);
// The same from the file's bytes.
NodeDirectory ParseNodeDirectory(std::string_view iniBytes);

}  // namespace gsm
