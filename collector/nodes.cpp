/*
 * Turns the directory's parallel arrays into numbered nodes, refusing an address outside 0 to 255
 * and an identification two nodes share. It also picks a chosen subset of nodes in directory order
 * and makes names fit a tab-separated field.
 */
#include "collector/nodes.h"

#include <algorithm>
#include <map>

#include "platform/errors.h"

namespace collector {

namespace {

// Empty identifications are skipped, so any number of nodes may have none; on a duplicate the
// first node's number is kept and both are named.
void RefuseSharedIds(const std::vector<Node>& nodes) {
  std::map<std::string, int> owners;
  for (const Node& node : nodes) {
    if (node.id.empty()) continue;
    const auto [owner, added] = owners.emplace(node.id, node.number);
    if (!added)
      throw platform::ConversionError("узлы " + std::to_string(owner->second) + " и " +
                                      std::to_string(node.number) + ": одна идентификация «" +
                                      node.id + "»");
  }
}

}  // namespace

std::vector<Node> DirectoryNodes(const gsm::NodeDirectory& directory) {
  std::vector<Node> nodes;
  // The count comes from NodePhones; each other array must hold at least as many entries.
  for (std::size_t i = 0; i < directory.NodePhones.size(); ++i) {
    Node node;
    node.number = static_cast<int>(i + 1);
    node.name = directory.NodeNames[i];
    node.phone = directory.NodePhones[i];
    node.port = directory.NodePorts[i];
    node.id = directory.NodeIds[i];
    const std::string& address = directory.NodeAddresses[i];
    if (!address.empty()) {
      // Text that does not parse keeps -1 and fails the same range check, so "x" and "300" both
      // throw; an empty address leaves 0.
      long long a = -1;
      try {
        a = platform::ParseInteger(address);
      } catch (const platform::ConversionError&) {
      }
      if (a < 0 || a > 255)
        throw platform::ConversionError("узел " + std::to_string(node.number) + ": адрес «" +
                                        address + "» не является числом от 0 до 255");
      node.address = static_cast<int>(a);
    }
    nodes.push_back(std::move(node));
  }
  RefuseSharedIds(nodes);
  return nodes;
}

// Every number is checked before any node is chosen; a number listed twice still yields its node
// once.
std::vector<Node> OnlyNodes(const std::vector<Node>& nodes, const std::vector<int>& numbers) {
  for (int n : numbers)
    if (n < 1 || n > static_cast<int>(nodes.size()))
      throw platform::ConversionError("узла " + std::to_string(n) + " нет в справочнике (узлов " +
                                      std::to_string(nodes.size()) + ")");
  std::vector<Node> chosen;
  for (const Node& node : nodes)
    if (std::find(numbers.begin(), numbers.end(), node.number) != numbers.end())
      chosen.push_back(node);
  return chosen;
}

std::string FieldText(const std::string& text) {
  std::string field = text;
  for (char& c : field)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return field;
}

}  // namespace collector
