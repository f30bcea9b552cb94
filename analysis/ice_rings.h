// The table of ice-ring shells, as closed ranges of inverse resolution squared
// (1/d^2, in A^-2), with the lookups the analysis needs.
#ifndef KESTRIN_ANALYSIS_ICE_RINGS_H
#define KESTRIN_ANALYSIS_ICE_RINGS_H

#include <string>
#include <utility>
#include <vector>

namespace hoarscan {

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

}  // namespace hoarscan

#endif
