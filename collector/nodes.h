#pragma once
// The nodes a collection reads: the node directory of arcgsm with the collector's own keys.
// A node is dialled through one of the modems with its telephone entry, unless the directory
// gives it a port of its own (a device path, tcp:HOST:PORT, rfc2217:HOST:PORT or sim). A node
// whose modem calls in (id_N) is read by the listener whichever other way it is reached.
#include <string>
#include <vector>

#include "gsm/node_directory.h"

namespace collector {

struct Node {
  int number = 0;     // from 1, as in the directory
  std::string name;   // UTF-8 as the directory has it; never part of a path
  std::string phone;  // what a modem dials (UTF-8)
  std::string port;   // reaches the node without a dial; empty: dialled
  int address = 0;    // the meter's device address
  std::string id;     // the identification its modem sends when it calls in; empty: none
  bool dialled() const { return port.empty(); }
};

// Every node of the directory. A node's address that is not a whole number from 0 to 255, and
// an identification that two nodes share, are a ConversionError naming the node (both nodes).
std::vector<Node> DirectoryNodes(const gsm::NodeDirectory& directory);

// The nodes whose numbers are listed, in directory order; a number the directory does not
// hold is a ConversionError naming it.
std::vector<Node> OnlyNodes(const std::vector<Node>& nodes, const std::vector<int>& numbers);

// A name as one field of a tab-separated line: control characters become "?".
std::string FieldText(const std::string& text);

}  // namespace collector
