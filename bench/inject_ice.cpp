// Copies a merged MTZ file with ice-like intensity added around the hexagonal-ice
// rings, and optionally only a random part of its reflections: the inputs of the
// injection study (run_injection_study.py). Read and written through gemmi, so
// that the files under test never pass through our own reader before the check.
#include <cmath>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <random>
#include <string>
#include <vector>

// The C library's snprintf instead of the stb copy Debian does not ship with gemmi.
#define USE_STD_SNPRINTF
#define GEMMI_WRITE_IMPLEMENTATION
#include <gemmi/mtz.hpp>

#include "ice_injection.h"

namespace {

using bench::kFactorShape;
using bench::kHalfWidth;
using bench::kIceRings;
using bench::kMeanHalfWidth;

// With the defaults, k 0 adds no ice and keep 1 drops no row, so the output carries the input's
// data unchanged.
struct Options {
  std::string input, output;
  double k = 0;
  double keep = 1.0;
  unsigned long seed = 1;
};

[[noreturn]] void usage() {
  std::cerr << "Usage: inject_ice IN.mtz OUT.mtz [--k K] [--keep FRACTION] [--seed S]\n"
               "Adds K x strength x the local mean intensity over +-0.002 A^-2 around\n"
               "each ice ring to every intensity (J, K) and amplitude (F, through F^2)\n"
               "column; --keep leaves a random FRACTION of the reflections.\n";
  std::exit(2);
}

// A flag given last has no value to take, so it falls through to the dash branch and ends in
// usage.
Options parse(int argc, char** argv) {
  Options options;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--k" || arg == "--keep" || arg == "--seed") && i + 1 < argc) {
      const char* value = argv[++i];
      if (arg == "--k")
        options.k = std::atof(value);
      else if (arg == "--keep")
        options.keep = std::atof(value);
      else
        options.seed = std::strtoul(value, nullptr, 10);
    } else if (!arg.empty() && arg[0] == '-') {
      usage();
    } else {
      positional.push_back(arg);
    }
  }
  // The keep test is negated as a whole so that a NaN, which fails both comparisons, is refused as
  // well.
  if (positional.size() != 2 || !(options.keep > 0 && options.keep <= 1) || options.k < 0)
    usage();
  options.input = positional[0];
  options.output = positional[1];
  return options;
}

// Columns of other types, sigmas among them, keep their values.
bool takes_ice(const gemmi::Mtz::Column& column) {
  return column.type == 'J' || column.type == 'K' || column.type == 'F';
}

// Each column is treated on its own, with its own local means and its own random draws.
void add_ice(gemmi::Mtz& mtz, double k, std::mt19937_64& random) {
  const std::size_t width = mtz.columns.size();
  const std::size_t rows = static_cast<std::size_t>(mtz.nreflections);
  // Computed once per row because every column and ring scans it again. get_hkl takes an offset
  // into the flat data, not a row number, hence r * width.
  std::vector<double> inv_d2(rows);
  for (std::size_t r = 0; r < rows; ++r)
    inv_d2[r] = mtz.get_cell().calculate_1_d2(mtz.get_hkl(r * width));
  // A gamma distribution's mean is shape x scale, so the scale must stay 1 / shape (4 x 0.25 = 1)
  // for k to set the average ice.
  std::gamma_distribution<double> factor(kFactorShape, 1.0 / kFactorShape);
  for (const gemmi::Mtz::Column& column : mtz.columns) {
    if (!takes_ice(column))
      continue;
    const bool amplitude = column.type == 'F';
    // Reads the table as it stands now, so a ring's mean includes ice that an earlier ring put
    // inside its window.
    auto intensity = [&](std::size_t r) {
      const double value = mtz.data[r * width + column.idx];
      return amplitude ? value * value : value;
    };
    for (const auto& ring : kIceRings) {
      // For d = 3.897 the centre is 0.0658: the mean is taken from 0.0558 to 0.0758, the ice goes
      // from 0.0638 to 0.0678.
      const double centre = 1.0 / (ring.d * ring.d);
      double sum = 0;
      unsigned long count = 0;
      for (std::size_t r = 0; r < rows; ++r)
        if (std::fabs(inv_d2[r] - centre) <= kMeanHalfWidth && !std::isnan(intensity(r))) {
          sum += intensity(r);
          ++count;
        }
      // Without a positive mean there is no scale for the ice: the division would fail or
      // intensity would be taken away.
      if (count == 0 || !(sum > 0))
        continue;
      // With k 0.5, strength 0.75 and a local mean of 200, 75 is added on average.
      const double added = k * ring.strength * sum / static_cast<double>(count);
      for (std::size_t r = 0; r < rows; ++r) {
        if (std::fabs(inv_d2[r] - centre) > kHalfWidth || std::isnan(intensity(r)))
          continue;
        const double value = intensity(r) + added * factor(random);
        float& cell = mtz.data[r * width + column.idx];
        // Amplitudes go back through the root: F = 10 with 44 added becomes sqrt(144) = 12.
        cell = static_cast<float>(amplitude ? std::sqrt(std::max(value, 0.0)) : value);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  try {
    gemmi::Mtz mtz = gemmi::read_mtz_file(options.input);
    std::mt19937_64 random(options.seed);
    // Rows go before the ice is added, so the local means come from the kept rows, and one seed
    // keeps the same rows whatever k is.
    if (options.keep < 1) {
      std::uniform_real_distribution<double> uniform(0, 1);
      mtz.remove_rows_if([&](const float*) { return uniform(random) >= options.keep; });
    }
    if (options.k > 0)
      add_ice(mtz, options.k, random);
    mtz.write_to_file(options.output);
  } catch (const std::exception& e) {
    std::cerr << "inject_ice: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
