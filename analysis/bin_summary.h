// One resolution bin condensed into a value record: count, 1/d^2 range and mean,
// spread of the observed values, standardised mean and its estimate from the
// neighbouring bins, and whether the bin lies in an ice ring.
#ifndef KESTRIN_ANALYSIS_BIN_SUMMARY_H
#define KESTRIN_ANALYSIS_BIN_SUMMARY_H

#include <limits>
#include <ostream>
#include <string>

namespace hoarscan {

class BinnedData;
class IceRings;

class BinSummary {
 public:
  BinSummary() = default;
  BinSummary(const BinnedData& data, const unsigned long& bin);
  BinSummary(const BinnedData* data, const unsigned long& bin);

  // Fills the numeric fields from the bin; the ice-ring flags stay as they are.
  // An invalid bin index throws (the std::string of BinnedData) before any
  // field is assigned; the pointer forms throw std::invalid_argument for nullptr.
  void Import(const BinnedData& data, const unsigned long& bin);
  void Import(const BinnedData* data, const unsigned long& bin);

  // sqrt(size) * (std_mean - est_std_mean); NaN when either mean is NaN.
  double GetHoarscanScore() const;

  void SetEstimatedStandardisedMean(const double& value) { est_std_mean = value; }
  const double& EstimatedStandardisedMean() const { return est_std_mean; }
  const double& StandardisedMean() const { return std_mean; }
  const double& IResSquared() const { return ires_squared; }
  const double& Start() const { return start; }  // 1/d^2 of the first observation
  const double& End() const { return end; }      // 1/d^2 of the last observation
  const double& Weakest() const { return weakest; }
  const double& Strongest() const { return strongest; }
  const double& Mean() const { return mean; }
  const double& Var() const { return var; }
  unsigned long Size() const { return size; }

  // Looks the bin's mean 1/d^2 up in the table.
  void FindIceRing(const IceRings& rings);
  // Throws "Error - cannot ascertain whether in ice ring without first
  // searching for ice rings..." before the first FindIceRing.
  bool IsInIceRing() const;
  void DeleteIceRing() { in_ice_ring = false; }

  // The score lies above the outlier threshold; a NaN score never does.
  bool IsOutlier() const;
  bool IsOutlierInIceRing() const;

  // The row text: size and the ten values tab-separated in the stream's format
  // (String: the default one) and the classic locale, then the
  // outlier-in-ice-ring flag once the bin was searched. No line end.
  std::string String() const;
  friend std::ostream& operator<<(std::ostream& os, const BinSummary& summary);

 private:
  static constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

  unsigned long size = 0;
  double start = kNaN;
  double end = kNaN;
  double ires_squared = kNaN;
  double weakest = kNaN;
  double strongest = kNaN;
  double mean = kNaN;
  double var = kNaN;
  double std_mean = kNaN;
  double est_std_mean = kNaN;
  bool ice_rings_searched = false;
  bool in_ice_ring = false;
};

// Strict less-than on the standardised means.
bool BinSummaryComparison(const BinSummary& a, const BinSummary& b);

}  // namespace hoarscan

#endif
