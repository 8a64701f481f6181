#pragma once
// What the end-to-end tests of arccollect share: a node directory written as its makers write
// it, and the program's output lines read back.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text.h"

namespace arccollect_test {

inline std::string Phone(int n) { return "+7900200" + std::to_string(1000 + n); }

// A node directory in Windows-1251 as its makers write it; `extra` holds more keys.
inline void WriteDirectory(const std::string& dataDir, int nodes,
                           const std::map<int, std::string>& names = {},
                           const std::string& extra = "") {
  std::string ini = "[baza]\r\nkol_uzlov=" + std::to_string(nodes) + "\r\n";
  for (int n = 1; n <= nodes; ++n) {
    const auto it = names.find(n);
    ini += "tel_" + std::to_string(n) + "=" + Phone(n) + "\r\nname_u" + std::to_string(n) + "=" +
           (it == names.end() ? "Узел " + std::to_string(n) : it->second) + "\r\n";
  }
  std::ofstream(dataDir + "gsm_csd.ini", std::ios::binary) << platform::ToCp1251(ini + extra);
}

struct Line {
  int node = 0;
  std::string name, outcome;
  int records = 0;
  double seconds = 0;
  std::string error;  // the failure's text, empty for ok
};

// The tab-separated fields of a printed line, empty ones kept.
inline std::vector<std::string> TabFields(const std::string& text) {
  std::vector<std::string> f(1);
  for (char c : text) {
    if (c == '\t') f.emplace_back();
    else f.back() += c;
  }
  return f;
}

inline std::vector<Line> Lines(const std::string& out) {
  std::vector<Line> lines;
  std::istringstream in(out);
  for (std::string text; std::getline(in, text);) {
    const std::vector<std::string> f = TabFields(text);
    EXPECT_EQ(f.size(), 6u) << text;
    if (f.size() != 6) continue;
    lines.push_back({std::stoi(f[0]), f[1], f[2], std::stoi(f[3]), std::stod(f[4]), f[5]});
  }
  return lines;
}

inline std::vector<std::string> OutcomesOf(const std::vector<Line>& lines, int node) {
  std::vector<std::string> outcomes;
  for (const auto& l : lines)
    if (l.node == node) outcomes.push_back(l.outcome);
  return outcomes;
}

// The first line of a node (calls end in any order).
inline Line LineOf(const std::vector<Line>& lines, int node) {
  for (const auto& l : lines)
    if (l.node == node) return l;
  ADD_FAILURE() << "no line of node " << node;
  return {};
}

}  // namespace arccollect_test
