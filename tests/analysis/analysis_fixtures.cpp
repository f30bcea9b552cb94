// Cubic P 1 fixtures with intensities on reflections picked by 1/d^2.
#include "analysis_fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <stdexcept>

#include <gtest/gtest.h>

#include "mtz_writer.h"

namespace analysisfixture {

namespace {

constexpr int kP1 = 1;
constexpr float kMissingValue = mtzfixture::kMissing;

std::array<float, 6> cubic(float edge) { return {edge, edge, edge, 90, 90, 90}; }

}  // namespace

void write_intensities(const std::string& path, float edge,
                       const std::vector<Reflection>& reflections) {
  mtzfixture::MtzFile file;
  file.spacegroup = kP1;
  file.cell = cubic(edge);
  mtzfixture::Column value{"IMEAN", "J", 0, {}};
  mtzfixture::Column sigma{"SIGIMEAN", "Q", 0, {}};
  // Each pass appends one entry to the index list and to both columns, so the three stay the same
  // length and position i describes one reflection throughout.
  for (const Reflection& reflection : reflections) {
    file.hkl.push_back(reflection.hkl);
    value.values.push_back(reflection.value);
    sigma.values.push_back(reflection.sigma);
  }
  file.columns = {value, sigma};
  mtzfixture::write_mtz(path, file);
}

void write_shells(const std::string& path, float edge, const std::vector<Shell>& shells) {
  double highest = 0;
  for (const Shell& shell : shells)
    highest = std::max(highest, shell.ires_squared);
  // The limit lies 2% beyond the finest shell, so sums just above its target can be used too: for
  // 0.04 it is 4.9 A, which in a 50 A cell admits sums up to 104, not just 100.
  const double resolution = 0.98 / std::sqrt(highest);
  // Keyed by the integer h^2+k^2+l^2, so reflections of equal 1/d^2 group exactly, without
  // comparing rounded doubles.
  std::map<int, std::vector<std::array<int, 3>>> by_sum;
  for (const auto& hkl : mtzfixture::asu_reflections(kP1, cubic(edge), resolution))
    by_sum[hkl[0] * hkl[0] + hkl[1] * hkl[1] + hkl[2] * hkl[2]].push_back(hkl);

  std::vector<Reflection> reflections;
  for (const Shell& shell : shells) {
    const double target = shell.ires_squared * edge * edge;
    std::vector<int> sums;
    for (const auto& entry : by_sum)
      sums.push_back(entry.first);
    // The sums come out of the map in ascending order and the sort is stable, so of two equally
    // near sums the lower is used first: 99 before 101 for a target of 100.
    std::stable_sort(sums.begin(), sums.end(), [target](int a, int b) {
      return std::abs(a - target) < std::abs(b - target);
    });
    std::size_t next = 0;
    for (const int sum : sums) {
      // A reference, so that reflections taken here leave by_sum: no later shell can reuse them,
      // and what remains at the end is the left-over list. Earlier shells therefore choose first.
      std::vector<std::array<int, 3>>& unused = by_sum[sum];
      while (!unused.empty() && next < shell.values.size()) {
        reflections.push_back({unused.back(), shell.values[next++]});
        unused.pop_back();
      }
      if (next == shell.values.size())
        break;
    }
    // Reached with values still unplaced only once every sum is used up; throwing here means no
    // file is written.
    if (next != shell.values.size())
      throw std::runtime_error("not enough reflections for a shell");
  }
  // Rows without values for every tenth reflection left over keep the file's
  // row count in proportion to the list its resolution limit implies, as in a
  // real file; they never become observations.
  std::size_t left_over = 0;
  // The count runs on across the sums, so 25 left-over reflections give three rows: numbers 0, 10
  // and 20.
  for (const auto& entry : by_sum)
    for (const auto& hkl : entry.second)
      if (left_over++ % 10 == 0)
        reflections.push_back({hkl, kMissingValue, kMissingValue});
  write_intensities(path, edge, reflections);
}

// Starts with m - 1, so an odd count pulls the mean below m: m = 2 with count 3 gives 1, 3, 1.
std::vector<float> standardised(float m, int count) {
  std::vector<float> values;
  for (int i = 0; i < count; ++i)
    values.push_back(i % 2 == 0 ? m - 1 : m + 1);
  return values;
}

// GoogleTest allows one stdout capture at a time, so callers must not hold one of their own here.
std::unique_ptr<hoarscan::ReflectionData> read_quietly(const std::string& path) {
  testing::internal::CaptureStdout();
  auto data = std::make_unique<hoarscan::ReflectionData>(path);
  testing::internal::GetCapturedStdout();
  return data;
}

// data is declared before binned, so it is read before the body uses it and is destroyed after
// binned.
BinnedFile::BinnedFile(const std::string& path, double width) : data(read_quietly(path)) {
  testing::internal::CaptureStdout();
  binned = std::make_unique<hoarscan::BinnedData>(*data);
  testing::internal::GetCapturedStdout();
  binned->SetBinningRules(width);
}

BinnedFile one_bin(const TempDir& dir, const std::vector<float>& values, double ires_squared,
                   float edge) {
  const std::string path = dir.file("one_bin.mtz");
  write_shells(path, edge, {{ires_squared, values}});
  return BinnedFile(path, 10);
}

}  // namespace analysisfixture
