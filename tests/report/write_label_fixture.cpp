// Writes the page test's MTZ fixture whose names try to break out of the page:
// mean intensities under column labels holding markup (the check refuses
// quotes in labels, blanks, '=' and an opening quote in every name, and
// Clipper's path characters in labels, crystals and datasets, so only the
// project's name has a quote, inside it), in a crystal and dataset whose names
// hold markup. Wilson-like values in P 21 21 21
// to 2 A, with ice-like intensity added in ring 2 so the page has a call to show.
#include <cmath>
#include <exception>
#include <iostream>
#include <random>

#include "mtz_writer.h"

namespace {

constexpr double kResolution = 2.0;  // A
constexpr double kWilsonB = 20;      // A^2
constexpr double kScale = 1000;      // mean intensity at s = 0
constexpr double kRingLow = 1 / (3.75 * 3.75),
                 kRingHigh = 1 / (3.58 * 3.58);  // ring 2, 1/d^2
constexpr double kIceFactor = 3;  // ice-like intensity in ring 2, times the local mean

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "Usage: write_label_fixture OUT.mtz\n";
    return 2;
  }
  try {
    mtzfixture::MtzFile file;
    file.spacegroup = 19;
    file.cell = {60, 70, 80, 90, 90, 90};
    file.datasets = {
        {"x\"><script>alert(1)</script>", "x;alert(1);<i>", "<b>native<b>", {}, 1.0f}};
    file.title = "</title><script>alert(1)</script>";
    file.hkl = mtzfixture::asu_reflections(file.spacegroup, file.cell, kResolution);
    const std::size_t n = file.hkl.size();
    file.columns = {{"<svg><script>alert(1)", "J", 0, std::vector<float>(n)},
                    {"<b>SIGI&amp;", "Q", 0, std::vector<float>(n)}};
    std::mt19937_64 random(11);
    std::exponential_distribution<double> exponential(1);
    std::normal_distribution<double> normal(0, 1);
    for (std::size_t r = 0; r < n; ++r) {
      const auto& [h, k, l] = file.hkl[r];
      const double ires_squared =
          h * h / (60.0 * 60) + k * k / (70.0 * 70) + l * l / (80.0 * 80);
      const double mean = kScale * std::exp(-0.5 * kWilsonB * ires_squared);
      double intensity = mean * exponential(random);
      if (ires_squared >= kRingLow && ires_squared <= kRingHigh)
        intensity += kIceFactor * mean;
      const double sigma = std::sqrt(2 * (intensity + 20)) + 0.02 * intensity;
      file.columns[0].values[r] = static_cast<float>(intensity + sigma * normal(random));
      file.columns[1].values[r] = static_cast<float>(sigma);
    }
    mtzfixture::write_mtz(argv[1], file);
  } catch (const std::exception& e) {
    std::cerr << "write_label_fixture: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
