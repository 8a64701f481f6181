#pragma once
// What the archive programs read from the meter, by record position. One reply value lands in
// three arrays, each read at its own width by its own consumer; nothing clears them during a
// program run.
#include <cstdint>
#include <vector>

namespace archive {

constexpr int kStoreCells = 20001;     // positions 0 to 20000
constexpr int kFillerCells = 524;      // positions whose filler is position x 1.1

struct RecordStore {
  // Every array (the archive programs' windows read them all), or the archive values alone: a
  // collector's call reads nothing else, and a listener holds a thousand calls at once.
  enum class Arrays { All, ArchiveOnly };
  explicit RecordStore(Arrays arrays = Arrays::All)
      : ParamValues(arrays == Arrays::All ? kStoreCells : 0),
        WordValues(arrays == Arrays::All ? kStoreCells : 0),
        FillerValues(arrays == Arrays::All ? kStoreCells : kFillerCells) {}

  std::vector<std::uint32_t> ArchiveValues = std::vector<std::uint32_t>(kStoreCells);
  std::vector<std::uint32_t> ParamValues;  // raw bits
  std::vector<std::uint32_t> WordValues;   // low 16 bits
  std::vector<float> FillerValues;

  // A reply value at a position, into all three reply arrays (those there are).
  void Store(std::uint16_t position, std::uint32_t value) {
    if (position >= kStoreCells) return;
    ArchiveValues[position] = value;
    if (ParamValues.empty()) return;
    ParamValues[position] = value;
    WordValues[position] = value & 0xFFFF;
  }
  // Start fills cell p with p x 1.1 in single precision for p = 0 to 523.
  void PrepareFillers() {
    for (int p = 0; p < kFillerCells; ++p) FillerValues[p] = static_cast<float>(p * 1.1);
  }
  // The filler of a position: 0 past the filled ones.
  float Filler(std::size_t position) const {
    return position < FillerValues.size() ? FillerValues[position] : 0.0f;
  }
};

}  // namespace archive
