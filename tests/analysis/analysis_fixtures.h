// MTZ fixtures for the binning and scoring tests: merged intensities on chosen
// reflections of a cubic P 1 cell of edge a, where 1/d^2 = (h^2+k^2+l^2) / a^2,
// so that bins and their mean 1/d^2 can be worked out by hand.
#ifndef KESTRIN_TESTS_ANALYSIS_ANALYSIS_FIXTURES_H
#define KESTRIN_TESTS_ANALYSIS_ANALYSIS_FIXTURES_H

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "analysis/binned_data.h"
#include "reflections/reflection_data.h"
#include "temp_dir.h"

namespace analysisfixture {

struct Reflection {
  std::array<int, 3> hkl;
  float value;
  float sigma = 1.0f;
};

// IMEAN and SIGIMEAN on the given reflections; every other reflection of the
// list is missing.
void write_intensities(const std::string& path, float edge,
                       const std::vector<Reflection>& reflections);

// Intensities for the reflections at about one 1/d^2.
struct Shell {
  double ires_squared;
  std::vector<float> values;
};

// Gives each shell's values, in order, to the unused reflections whose
// h^2+k^2+l^2 lies nearest ires_squared * edge^2. A shell whose values all fit
// on one such sum has exactly that 1/d^2 for every reflection. Some of the
// other reflections get rows without values.
void write_shells(const std::string& path, float edge, const std::vector<Shell>& shells);

// count values alternating m - 1 and m + 1: for an even count the mean is m,
// the population variance 1, and so the standardised mean m.
std::vector<float> standardised(float m, int count);

// Reads a fixture, keeping the reader's banner out of the test log.
std::unique_ptr<hoarscan::ReflectionData> read_quietly(const std::string& path);

// A fixture file read, imported and binned with the given width, quietly.
struct BinnedFile {
  BinnedFile(const std::string& path, double width);
  std::unique_ptr<hoarscan::ReflectionData> data;
  std::unique_ptr<hoarscan::BinnedData> binned;
};

// One shell of values at about the given 1/d^2, written into dir and binned
// with the width 10 in 1/d, which puts every reflection into bin 0. With the
// defaults, up to 15 values share 1/d^2 = 0.04 (h^2+k^2+l^2 = 100, a = 50 A).
BinnedFile one_bin(const TempDir& dir, const std::vector<float>& values,
                   double ires_squared = 0.04, float edge = 50);

}  // namespace analysisfixture

#endif
