// The table of ice-ring shells, as closed ranges of inverse resolution squared
// (1/d^2, in A^-2), with the lookups the analysis needs.
#ifndef KESTRIN_ANALYSIS_ICE_RINGS_H
#define KESTRIN_ANALYSIS_ICE_RINGS_H

#include <string>
#include <utility>
#include <vector>

namespace hoarscan {

// The 25 built-in rings, (low, high) in 1/d^2, from low to high resolution.
inline constexpr std::pair<double, double> kBuiltInIceRings[] = {
    {0.064, 0.069}, {0.071, 0.078}, {0.0825, 0.088}, {0.138, 0.144}, {0.19, 0.205},
    {0.228, 0.24},  {0.262, 0.266}, {0.267, 0.278},  {0.28, 0.288},  {0.337, 0.341},
    {0.429, 0.435}, {0.459, 0.466}, {0.478, 0.486},  {0.531, 0.537}, {0.587, 0.599},
    {0.606, 0.643}, {0.65, 0.675},  {0.711, 0.74},   {0.775, 0.799}, {0.828, 0.879},
    {0.904, 0.945}, {0.967, 0.979}, {1.001, 1.032},  {1.039, 1.051}, {1.057, 1.071}};

class IceRings {
 public:
  // Appends the 25 built-in ranges (rings 1 to 25) to the list.
  void Import();
  // Replaces the list by the ranges of a text file, one "low high" per line;
  // blank lines and lines starting with '#' are skipped. Throws the
  // std::string "Error reading ice ring file..." on a line that is not two
  // finite numbers, the first below the second; ranges read before it stay. An
  // unreadable file or one that is no regular file gives an empty table.
  void Import(const std::string& filename);

  // True when some range contains the value (both ends inclusive).
  bool IsInIceRing(const double& ires_squared) const;
  // 1-based number of the first range containing the value, or 0.
  unsigned long IceRingID(const double& ires_squared) const;

  // The ranges in table order, (low, high) in 1/d^2.
  const std::vector<std::pair<double, double>>& Ranges() const { return ranges; }

 private:
  std::vector<std::pair<double, double>> ranges;
};

// The built-in table, made once and shared by every reader of it.
const IceRings& built_in_ice_rings();

}  // namespace hoarscan

#endif
