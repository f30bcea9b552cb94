// Writes a synthetic merged MTZ file of about a chosen number of reflections, for
// the benchmark: P 21 21 21, one dataset with F/SIGF, IMEAN/SIGIMEAN and
// I(+)/SIGI(+)/I(-)/SIGI(-), Wilson-like intensities, a few values missing.
#include <array>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "mtz_writer.h"

namespace {

constexpr int kSpaceGroup = 19;      // P 21 21 21
constexpr double kResolution = 1.6;  // A; the cell grows with the count instead
constexpr double kLaueOrder = 8;     // mmm: a unique reflection stands for 8 in the sphere
constexpr std::array<double, 3> kEdgeRatios{1.0, 1.25, 1.5};
constexpr double kWilsonB = 20;     // A^2
constexpr double kScale = 1000;     // mean intensity at s = 0
constexpr double kBackground = 20;  // adds to the counting variance of every value
constexpr double kProportionalError = 0.02;
constexpr double kAnomalousSpread = 0.02;  // relative Friedel difference, acentric only
constexpr double kUnmeasured = 0.03;       // reflections with no value at all
constexpr double kFriedelMissing = 0.08;   // acentric reflections with no I(-)

struct Options {
  std::string output;
  long reflections = 0;
  unsigned long seed = 1;
};

[[noreturn]] void usage() {
  std::cerr << "Usage: make_synthetic_mtz OUT.mtz --reflections N [--seed S]\n";
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--reflections" || arg == "--seed") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (arg == "--reflections")
        options.reflections = std::stol(value);
      else
        options.seed = std::stoul(value);
    } else if (options.output.empty() && arg[0] != '-') {
      options.output = arg;
    } else {
      usage();
    }
  }
  if (options.output.empty() || options.reflections < 1)
    usage();
  return options;
}

// Edges in the fixed ratios whose asymmetric unit holds about `count` reflections
// out to kResolution: the sphere of radius 1/d holds V * (4 pi / 3) / d^3 points.
std::array<float, 6> cell_for(long count) {
  const double volume = kLaueOrder * count * std::pow(kResolution, 3) / (4.0 * M_PI / 3.0);
  const double unit = std::cbrt(volume / (kEdgeRatios[0] * kEdgeRatios[1] * kEdgeRatios[2]));
  return {static_cast<float>(unit * kEdgeRatios[0]),
          static_cast<float>(unit * kEdgeRatios[1]),
          static_cast<float>(unit * kEdgeRatios[2]),
          90,
          90,
          90};
}

mtzfixture::Column column(const char* label, const char* type, std::size_t size) {
  return {label, type, 0, std::vector<float>(size, mtzfixture::kMissing)};
}

// Amplitude of a measured intensity that stays positive for weak and negative
// values, as truncation gives; tends to sqrt(I) for strong ones.
double amplitude(double intensity, double sigma) {
  return std::sqrt(0.5 * (intensity + std::sqrt(intensity * intensity + 4 * sigma * sigma)));
}

mtzfixture::MtzFile synthetic_file(const Options& options) {
  mtzfixture::MtzFile file;
  file.spacegroup = kSpaceGroup;
  file.cell = cell_for(options.reflections);
  file.datasets = {{"synthetic", "crystal", "native", {}, 0.9795f}};
  file.title = "synthetic benchmark data";
  file.hkl = mtzfixture::asu_reflections(kSpaceGroup, file.cell, kResolution);

  const std::size_t n = file.hkl.size();
  file.columns = {column("F", "F", n),     column("SIGF", "Q", n),
                  column("IMEAN", "J", n), column("SIGIMEAN", "Q", n),
                  column("I(+)", "K", n),  column("SIGI(+)", "M", n),
                  column("I(-)", "K", n),  column("SIGI(-)", "M", n)};
  std::vector<float>& f = file.columns[0].values;
  std::vector<float>& sigf = file.columns[1].values;
  std::vector<float>& imean = file.columns[2].values;
  std::vector<float>& sigimean = file.columns[3].values;
  std::vector<float>& iplus = file.columns[4].values;
  std::vector<float>& sigiplus = file.columns[5].values;
  std::vector<float>& iminus = file.columns[6].values;
  std::vector<float>& sigiminus = file.columns[7].values;

  std::mt19937_64 random(options.seed);
  std::uniform_real_distribution<double> uniform(0, 1);
  std::exponential_distribution<double> exponential(1);
  std::normal_distribution<double> normal(0, 1);
  const double a = file.cell[0], b = file.cell[1], c = file.cell[2];
  for (std::size_t r = 0; r < n; ++r) {
    if (uniform(random) < kUnmeasured)
      continue;
    const auto& [h, k, l] = file.hkl[r];
    const double s_squared = 0.25 * (h * h / (a * a) + k * k / (b * b) + l * l / (c * c));
    const double mean = kScale * std::exp(-2 * kWilsonB * s_squared);
    // In point group 222 the three principal zones are the centric ones.
    const bool centric = h == 0 || k == 0 || l == 0;
    const double z = normal(random);
    const double true_i = centric ? mean * z * z : mean * exponential(random);
    const double delta = centric ? 0 : kAnomalousSpread * normal(random);
    const double sigma_one =
        std::sqrt(2 * (true_i + kBackground)) + kProportionalError * true_i;
    const double plus = true_i * (1 + delta) + sigma_one * normal(random);
    const bool has_minus = centric || uniform(random) >= kFriedelMissing;
    const double minus = centric ? plus : true_i * (1 - delta) + sigma_one * normal(random);
    iplus[r] = static_cast<float>(plus);
    sigiplus[r] = static_cast<float>(sigma_one);
    double mean_i = plus, sigma_mean = sigma_one;
    if (has_minus) {
      iminus[r] = static_cast<float>(minus);
      sigiminus[r] = static_cast<float>(sigma_one);
      if (!centric) {
        mean_i = 0.5 * (plus + minus);
        sigma_mean = sigma_one / std::sqrt(2.0);
      }
    }
    imean[r] = static_cast<float>(mean_i);
    sigimean[r] = static_cast<float>(sigma_mean);
    const double amp = amplitude(mean_i, sigma_mean);
    f[r] = static_cast<float>(amp);
    sigf[r] = static_cast<float>(sigma_mean / (2 * amp));
  }
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  try {
    const mtzfixture::MtzFile file = synthetic_file(options);
    mtzfixture::write_mtz(options.output, file);
    std::cout << file.hkl.size() << " reflections, cell " << file.cell[0] << " "
              << file.cell[1] << " " << file.cell[2] << ", " << kResolution
              << " A: " << options.output << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "make_synthetic_mtz: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
