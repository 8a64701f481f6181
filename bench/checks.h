#pragma once
// What the process benchmarks share: a temporary folder, and the table of checks they print at
// the end (the exit status is 0 when every check holds).
#include <string>
#include <utility>
#include <vector>

namespace bench {

// A new folder under /tmp, removed with everything in it when the object goes.
class Folder {
 public:
  explicit Folder(const std::string& prefix = "bench");
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const std::string& path() const { return path_; }  // ends with "/"

 private:
  std::string path_;
};

// Prints a figure at once and keeps the check for the table at the end.
void Report(const std::string& what, const std::string& figure, bool holds);
// Up to three numbers through a printf format.
std::string Format(const char* format, double a, double b = 0, double c = 0);
// The table of checks; the number that failed.
int PrintChecks();

// A benchmark's parts by name.
using Parts = std::vector<std::pair<const char*, void (*)()>>;
// Runs the part named `only`, or every part when it is empty, then prints the table of checks.
// The exit status: 0 when every check holds, 1 when one failed or a part could not run (its
// error said after the program's name).
int RunParts(const char* program, const Parts& parts, const std::string& only);

}  // namespace bench
