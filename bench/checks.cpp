/*
 * Keeps every reported check in one process-wide list that Report fills and PrintChecks prints as
 * the final table, so all Report calls must come first; RunParts runs the chosen parts, then the
 * table. Folder makes and removes a temporary directory.
 */
#include "bench/checks.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace bench {
namespace {

struct Check {
  std::string what, figure;
  bool holds;
};
std::vector<Check> gChecks;

}  // namespace

Folder::Folder(const std::string& prefix) {
  std::string name = "/tmp/" + prefix + ".XXXXXX";
  // mkdtemp writes the random suffix into name's own buffer.
  if (!mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed");
  path_ = name + "/";
}

Folder::~Folder() { std::filesystem::remove_all(path_); }

void Report(const std::string& what, const std::string& figure, bool holds) {
  gChecks.push_back({what, figure, holds});
  std::printf("%-58s %s\n", what.c_str(), figure.c_str());
  std::fflush(stdout);
}

std::string Format(const char* format, double a, double b, double c) {
  char text[160];
  // Longer text is cut at 159 characters.
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

int PrintChecks() {
  int failed = 0;
  std::printf("\n");
  for (const auto& c : gChecks) {
    std::printf("%-4s %s\n", c.holds ? "ok" : "FAIL", c.what.c_str());
    failed += c.holds ? 0 : 1;
  }
  return failed;
}

int RunParts(const char* program, const Parts& parts, const std::string& only) {
  try {
    for (const auto& [name, part] : parts)
      if (only.empty() || only == name) part();
  } catch (const std::exception& e) {
    // The first failing part stops the rest, and no table is printed.
    std::fprintf(stderr, "%s: %s\n", program, e.what());
    return 1;
  }
  return PrintChecks() ? 1 : 0;
}

}  // namespace bench
