// A real merged file spread back over a sweep, with ice on chosen images.
#include "iced_sweep.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "mtz_writer.h"
#include "reflections/reflection_data.h"
#include "util/progress_log.h"

namespace mtzfixture {

namespace {

// Hexagonal ice as bench/inject_ice adds it: d (A) and relative strength.
constexpr struct {
  double d;
  double strength;
} kIce[] = {{3.897, 1.0},  {3.669, 0.75}, {3.441, 0.53}, {2.671, 0.17}, {2.249, 0.39},
            {2.072, 0.30}, {1.948, 0.04}, {1.918, 0.18}, {1.883, 0.03}, {1.721, 0.02}};
// Observations written for each merged reflection. The noise is scaled by the square root of this
// number, so the two must change together.
constexpr int kMultiplicity = 20;

}  // namespace

void write_iced_sweep(const std::string& merged_path, const std::string& path, int ice_first,
                      int ice_last, double k) {
  hoarscan::ReflectionData merged;
  {
    const hoarscan::ScopedProgressLog quiet(nullptr);
    merged.Import(merged_path);
  }
  const clipper::HKL_info& info = merged.GetInfo();
  const auto& isigi = merged.GetIsigI();
  // Mean merged intensity within 0.01 A^-2 of each ring, the scale for its ice. The windows
  // overlap: 3.897 A lies at 0.0658 and 3.669 A at 0.0743, so one reflection can count for both.
  std::vector<double> local_mean(std::size(kIce), 0);
  std::vector<int> local_count(std::size(kIce), 0);
  for (int i = 0; i < info.num_reflections(); ++i) {
    if (isigi[i].missing())
      continue;
    const double s = info.invresolsq(i);
    for (std::size_t r = 0; r < std::size(kIce); ++r)
      if (std::fabs(s - 1 / (kIce[r].d * kIce[r].d)) <= 0.01) {
        local_mean[r] += isigi[i].I();
        ++local_count[r];
      }
  }
  // A ring with no reflections near it keeps a mean of 0 and so gets no ice, instead of dividing
  // by zero.
  for (std::size_t r = 0; r < std::size(kIce); ++r)
    local_mean[r] /= std::max(local_count[r], 1);

  MtzFile file;
  // Space group and right angles are fixed here and the indices are copied unchanged, so the
  // merged file has to fit this symmetry; only its cell lengths are taken over.
  file.spacegroup = 96;
  const clipper::Cell& cell = info.cell();
  file.cell = {static_cast<float>(cell.a()),
               static_cast<float>(cell.b()),
               static_cast<float>(cell.c()),
               90,
               90,
               90};
  Column isym{"M/ISYM", "Y", 0, {}}, batch{"BATCH", "B", 0, {}};
  Column value{"I", "J", 0, {}}, sigma{"SIGI", "Q", 0, {}};
  std::mt19937 random(7);
  std::uniform_int_distribution<int> image(1, kSweepImages);
  std::normal_distribution<double> noise(0, 1);
  // Shape 4 and scale 0.25 give a mean of 1 and a standard deviation of 0.5: ice varies between
  // observations but keeps its strength on average.
  std::gamma_distribution<double> factor(4.0, 0.25);
  // A merged sigma of 2 becomes about 8.94 for one observation; the mean of 20 such observations
  // has sigma 2 again.
  const double spread = std::sqrt(static_cast<double>(kMultiplicity));
  for (int i = 0; i < info.num_reflections(); ++i) {
    if (isigi[i].missing())
      continue;
    const clipper::HKL hkl = info.hkl_of(i);
    const double s = info.invresolsq(i);
    for (int n = 0; n < kMultiplicity; ++n) {
      const int on = image(random);
      double intensity = isigi[i].I() + noise(random) * isigi[i].sigI() * spread;
      if (on >= ice_first && on <= ice_last)
        for (std::size_t r = 0; r < std::size(kIce); ++r)
          if (std::fabs(s - 1 / (kIce[r].d * kIce[r].d)) <= 0.002)
            intensity += k * kIce[r].strength * local_mean[r] * factor(random);
      file.hkl.push_back({hkl.h(), hkl.k(), hkl.l()});
      // 1 marks a full observation with its indices as they stand, under the identity operator.
      isym.values.push_back(1);
      batch.values.push_back(static_cast<float>(on));
      value.values.push_back(static_cast<float>(intensity));
      sigma.values.push_back(static_cast<float>(isigi[i].sigI() * spread));
    }
  }
  file.columns = {isym, batch, value, sigma};
  write_mtz(path, file);
}

}  // namespace mtzfixture
