// Test-only MTZ writer over the CCP4 C library's MTZ API, independent of the
// project's own reader. Gives tests full control of crystals, datasets,
// column order, labels, types and missing values.
#ifndef KESTRIN_TESTS_SUPPORT_MTZ_WRITER_H
#define KESTRIN_TESTS_SUPPORT_MTZ_WRITER_H

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace mtzfixture {

constexpr float kMissing = NAN;

struct Dataset {
  std::string project = "project";
  std::string crystal = "crystal";
  std::string name = "dataset";
  std::array<float, 6> cell{};  // all zero: take the file's cell
  float wavelength = 1.0f;
};

struct Column {
  std::string label;
  std::string type;           // MTZ column type letter, e.g. "J"
  int dataset = 0;            // index into MtzFile::datasets
  std::vector<float> values;  // one per reflection; kMissing for no value
};

struct MtzFile {
  int spacegroup = 19;  // CCP4 space group number
  std::array<float, 6> cell{50, 60, 70, 90, 90, 90};
  std::vector<Dataset> datasets{Dataset{}};
  // H, K and L come first, in this dataset; -1 puts them in the base dataset.
  int hkl_dataset = -1;
  std::vector<std::array<int, 3>> hkl;
  std::vector<Column> columns;  // in file order, after H, K, L
  std::string title = "test fixture";
};

// Writes the file; throws std::runtime_error on failure.
void write_mtz(const std::string& path, const MtzFile& file);

// Reflection indices of one asymmetric unit of the file's space group out to
// the resolution limit (in A), in the order h, k, l ascending, (0,0,0) left out.
std::vector<std::array<int, 3>> asu_reflections(int spacegroup,
                                                const std::array<float, 6>& cell,
                                                double resolution);

// The default P 21 21 21 cell to `resolution` A with IMEAN and SIGIMEAN of 3 on
// every reflection: to 10 A, 145 reflections, whose header records the writer
// puts at byte 2980 (header location 746) of a 5780-byte file.
MtzFile small_file(double resolution = 10.0);

// The default P 21 21 21 cell to 2 A: Wilson-like intensities, exponentially
// distributed about a mean that falls with resolution (always the same draw),
// plus `ice` times that mean in rings 2 (1/d^2 0.071 to 0.078) and 5 (0.19 to
// 0.205); sigma the root of the intensity plus one.
MtzFile wilson_file(double ice);

}  // namespace mtzfixture

#endif
