// The summaries of all resolution bins of one data set, and the analysis run
// that makes them: reading, binning, ice-ring marks, estimated standardised
// means, and the reports drawn from them.
#ifndef KESTRIN_ANALYSIS_BIN_SUMMARIES_H
#define KESTRIN_ANALYSIS_BIN_SUMMARIES_H

#include <ostream>
#include <string>
#include <vector>

#include "analysis/bin_summary.h"

namespace hoarscan {

class BinnedData;
class IceRings;
class ReflectionData;

// One run of consecutive ice-ring bins: a row of the ice-ring summary table.
struct IceRingRun {
  unsigned long ring = 0;                      // built-in ring holding the run's first bin
  double score_lowest = 0, score_highest = 0;  // NaN when the first bin has none
  unsigned long nobs_lowest = 0, nobs_highest = 0;
};

class BinSummaries {
 public:
  BinSummaries() = default;
  // Runs the analysis on the file (init).
  BinSummaries(const std::string& filename, const double& bin_width);
  // Summaries of existing bins, without estimates: every score is NaN.
  explicit BinSummaries(const BinnedData& data);
  explicit BinSummaries(const BinnedData* data);
  BinSummaries(const BinnedData& data, const IceRings& rings);
  BinSummaries(const BinnedData* data, const IceRings& rings);

  // The analysis run, from a file or on a data set read elsewhere (the file
  // name is then not used). Failures are reported on standard error and end
  // the run; nothing escapes. RunCompleted() tells whether the last run got
  // through to its end.
  void init(const std::string& filename, const double& bin_width);
  void init(const std::string& filename, const ReflectionData& data, const double& bin_width);
  bool RunCompleted() const { return run_completed; }
  // The same run on a data set read elsewhere, letting every failure escape as
  // thrown, for callers that report failures their own way: the std::strings
  // of BinnedData::Import and "Empty BinnedData object." (no measured values),
  // and std::invalid_argument for a width making more than
  // BinnedData::kMaxBins bins.
  void Run(const ReflectionData& data, const double& bin_width);
  // The same run with another table of ring ranges in place of the built-in one.
  void Run(const ReflectionData& data, const double& bin_width, const IceRings& rings);

  // Appends one summary per bin of the binned data; the pointer forms (and
  // the constructors taking one) throw std::invalid_argument for nullptr.
  void Import(const BinnedData& data);
  void Import(const BinnedData* data);
  void FindIceRings(const IceRings& rings);
  // Clears the ice-ring marks of every run of fewer than min_run consecutive
  // outlying ice-ring bins.
  void FilterIceRings(const unsigned long& min_run);

  unsigned long NoBins() const { return bins.size(); }
  // Throws std::out_of_range for a bin not less than NoBins().
  const BinSummary& GetBin(const unsigned long& bin) const { return bins.at(bin); }

  // One tab-separated row per run of consecutive ice-ring bins: ring number,
  // lowest and highest score, the sizes of their bins, cell volume, resolution
  // limit and GetNonIceIQR().
  std::vector<std::string> IceRingSummary() const;
  // The same rows as numbers.
  std::vector<IceRingRun> IceRingRuns() const;
  // Interquartile spread of the scores of the ice-free bins between the first
  // and the last built-in ice ring.
  double GetNonIceIQR() const;

  double BinWidth() const { return bin_width; }      // 1/A
  double CellVolume() const { return cell_volume; }  // A^3
  double ResLimit() const { return res_limit; }      // A

  // The per-bin table: a header line, then one row per bin.
  std::string str() const;
  friend std::ostream& operator<<(std::ostream& os, const BinSummaries& summaries);

 private:
  std::vector<BinSummary> bins;
  bool ice_rings_searched = false;
  double bin_width = 0.0;
  unsigned long window = 5;  // half-width, in bins, of the neighbour window
  double cell_volume = 0.0;  // A^3
  double res_limit = 0.0;    // A
  bool run_completed = false;
};

}  // namespace hoarscan

#endif
