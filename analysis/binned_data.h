// The observations of one data set, sorted by 1/d^2 and cut into resolution
// bins of equal width in 1/d, with the per-bin statistics the summaries record.
#ifndef KESTRIN_ANALYSIS_BINNED_DATA_H
#define KESTRIN_ANALYSIS_BINNED_DATA_H

#include <cstddef>
#include <utility>
#include <vector>

#include "analysis/observation.h"

namespace hoarscan {

class ReflectionData;

class BinnedData {
 public:
  using const_iterator = std::vector<Observation>::const_iterator;

  // No more bins than this: about 100 bytes each in the summaries.
  static constexpr unsigned long kMaxBins = 10000000;

  BinnedData() = default;
  // Attach the data set and import it; no bins until SetBinningRules. The
  // caller keeps the data set alive while Import runs. Throws what Import
  // throws; the pointer form throws std::invalid_argument for nullptr.
  explicit BinnedData(const ReflectionData& data);
  explicit BinnedData(const ReflectionData* data);

  // Rebuilds the observations from the attached data set, taking merged
  // intensities, else anomalous intensities, else amplitudes, and sorts them by
  // 1/d^2, then the bins with the width last set (none while it is not above
  // zero). Throws the std::string "Error - ReflectionData object does not
  // contain intensities or amplitudes." when there is nothing to take (no bins
  // are left then), and std::invalid_argument as SetBinningRules does.
  void Import();

  // Bins of the given width in 1/d, counted from 1/d = 0. A width that is not
  // greater than zero (0, negative, NaN) is stored and leaves the bins as they
  // were. Throws std::invalid_argument, changing nothing, when the width would
  // make more than kMaxBins bins of the observations.
  void SetBinningRules(const double& width);

  unsigned long NoBins() const { return bin_starts.size(); }
  const std::vector<Observation>& GetObservations() const { return observations; }

  // Positions of a bin's first observation, just past its last one, and its
  // last one. An empty bin's begin and last designate the next observation.
  // Each throws "Invalid bin selected; exceeds number of bins in this data set."
  // for an index not less than NoBins().
  const_iterator begin(const unsigned long& bin) const;
  const_iterator end(const unsigned long& bin) const;
  const_iterator last(const unsigned long& bin) const;
  unsigned long GetBinsize(const unsigned long& bin) const;

  // Per-bin statistics, computed afresh on every call. An empty bin gives the
  // floating-point 0/0 (NaN) for the means and the variance.
  double MeanObs(const unsigned long& bin) const;
  double MeanIResSquared(const unsigned long& bin) const;
  double VarObs(const unsigned long& bin) const;  // divisor n
  std::vector<Observation> GetBinSortedByStrength(const unsigned long& bin) const;
  // (lower, upper) obs values by order statistics: the full range up to 39
  // observations, about the 5th to 95th percentile beyond; (0, 0) when empty.
  std::pair<double, double> ConfidenceInterval(const unsigned long& bin) const;
  // One line per observation on standard output, in the classic locale.
  void PrintBin(const unsigned long& bin) const;

 private:
  void check_bin(const unsigned long& bin) const;

  const ReflectionData* reflection_data = nullptr;
  std::vector<Observation> observations;
  double bin_width = 0.0;
  std::vector<std::size_t> bin_starts;  // index of each bin's first observation
};

}  // namespace hoarscan

#endif
