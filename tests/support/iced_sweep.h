// A real merged file spread back over the images of a sweep, with ice on
// chosen images only: the fixture of the tests of ice by image range.
#ifndef KESTRIN_TESTS_SUPPORT_ICED_SWEEP_H
#define KESTRIN_TESTS_SUPPORT_ICED_SWEEP_H

#include <string>

namespace mtzfixture {

constexpr int kSweepImages = 100;

// The mean intensities of merged_path (an MTZ file), each observed 20 times on
// random images 1 to kSweepImages with noise that merges back to its sigma;
// observations on images ice_first to ice_last get k x strength x the local
// mean intensity of hexagonal ice's ten rings added within 0.002 A^-2 of each.
// No batch headers, as reciprocalspaceship writes unmerged files. Throws
// std::runtime_error when the file cannot be written.
void write_iced_sweep(const std::string& merged_path, const std::string& path, int ice_first,
                      int ice_last, double k);

}  // namespace mtzfixture

#endif
