// The verdict on one data set: what was read, every bin's row, the call on
// each built-in ice ring, the file's verdict and the resolution ranges to
// exclude. Computed once; the text, JSON and page writers only format it.
#ifndef KESTRIN_REPORT_ICE_REPORT_H
#define KESTRIN_REPORT_ICE_REPORT_H

#include <limits>
#include <string>
#include <vector>

#include "analysis/bin_summaries.h"
#include "reflections/reflection_data.h"

namespace hoarscan {

enum class RingCall { kIce, kPossible, kClean, kNotCovered };
enum class Verdict { kIce, kPossible, kClean };

// "ice", "possible", "clean", "not covered".
const char* ring_call_name(RingCall call);
// "ice", "possible", "clean".
const char* verdict_name(Verdict verdict);

// What was read: for the data line of every writer.
struct DataDescription {
  std::string space_group;  // Hermann-Mauguin symbol
  double cell[6] = {};      // a, b, c (A), alpha, beta, gamma (degrees)
  double cell_volume = 0;   // A^3
  DataKind kind = DataKind::kNone;
  std::vector<std::string> labels;
  unsigned long reflections = 0;  // with a measured value of the kind used
  double d_max = 0;               // low-resolution end of the measured data, A
  double d_min = 0;               // resolution limit, A
  std::string block;              // the mmCIF data block read; empty for MTZ
  // Where the values came from: "MTZ", "mmCIF", or for data merged on the fly
  // "unmerged MTZ", "unmerged XDS_ASCII", "unmerged INTEGRATE.HKL", and
  // "merged XDS_ASCII" (read as reflections, nothing to merge across images).
  std::string source_format;
  // Merged on the fly: the records read, those left out (no value, or a
  // sigma not above zero, as XDS marks its rejected ones), and the images
  // holding the observations kept (0 without images).
  unsigned long source_observations = 0;
  unsigned long left_out_observations = 0;
  unsigned long images = 0;
};

// One bin's row of the per-bin table, with the ring its mean 1/d^2 lies in.
struct BinRow {
  unsigned long size = 0;
  double start, end, ires_squared, weakest, strongest, mean, var, std_mean,
      est_std_mean, score;
  bool outlier_in_ice_ring = false;
  int ring = 0;  // built-in ring number, 0 outside every ring
  bool in_ice_ring = false;  // marked as an ice-ring bin by the analysis run
};

// The evidence on one built-in ring and the call drawn from it.
// NaN where there is nothing to compute it from.
struct RingAssessment {
  static constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  int ring = 0;
  double d_max = 0, d_min = 0;  // A; d_max is the low-resolution end
  bool covered = false;         // the data reach into the ring
  double score_highest = kNaN;  // highest bin score in the ring
  unsigned long nobs_highest = 0;
  double ratio_to_iqr = kNaN;   // score_highest / the file's non-ice spread
  // The ring-level statistic: the largest sum of (score - flank_level) over a
  // run of at least three of the ring's bins of four or more observations,
  // divided by the root of the run's length.
  double excess = kNaN;
  double excess_ratio = kNaN;   // excess / the file's non-ice spread; the call's basis
  double flank_level = kNaN;    // the higher median score of the two flanks, at least 0
  unsigned long run_bins = 0;   // bins in the run that gave the excess
  unsigned long bins = 0;       // occupied bins inside the ring
  unsigned long observations = 0;
  RingCall call = RingCall::kNotCovered;
};

// A line of the call rule on the axis of bin scores: evidence above `score`
// earns a ring `call`. For the score chart; the rule itself is in ring_calls.
struct ScoreThreshold {
  RingCall call = RingCall::kIce;
  double score;      // in bin-score units; NaN when the file has no spread
  std::string rule;  // the rule in words, e.g. "Excess > 4 x NonIceScoreIQR"
};

// The verdict on the observations of one image range of an unmerged sweep,
// merged and analysed as a file of their own.
struct ImageRangeReport {
  int first_image = 0, last_image = 0;
  unsigned long observations = 0;
  unsigned long reflections = 0;  // after merging
  bool analysed = false;          // false: `failure` says why not
  std::string failure;
  Verdict verdict = Verdict::kClean;
  std::vector<int> ice_rings;
  std::vector<int> possible_rings;
  std::vector<RingAssessment> rings;  // the 25 built-in rings in order
};

struct IceReport {
  std::string file;
  std::string version;  // of the program that made it
  DataDescription data;
  double bin_width = 0;  // 1/A
  double non_ice_score_iqr = 0;
  double cell_volume = 0;
  double resolution_limit = 0;
  std::vector<BinRow> bins;
  std::vector<RingAssessment> rings;  // the 25 built-in rings in order
  std::vector<ScoreThreshold> score_thresholds;
  Verdict verdict = Verdict::kClean;
  std::vector<int> ice_rings;
  std::vector<int> possible_rings;
  // (d_max, d_min) in A for every ring called ice, from low to high resolution.
  std::vector<std::pair<double, double>> exclude;
  // Unmerged input: the verdict on each image range, in image order; empty
  // for merged input or when no ranges were asked for.
  std::vector<ImageRangeReport> image_ranges;
  // (first, last) image of each run of neighbouring ranges called ice, when
  // some analysed range is not: the images to leave out when reprocessing.
  std::vector<std::pair<int, int>> exclude_images;
};

// The images to leave out of an unmerged sweep: each run of neighbouring
// ranges called ice, when some other analysed range is not (ice on every
// image, or no ranges: the resolution ranges say it all).
std::vector<std::pair<int, int>> image_exclusions(const std::vector<ImageRangeReport>& ranges);

// The verdict on a data set already read and analysed.
IceReport make_report(const std::string& file, const ReflectionData& data,
                      const BinSummaries& summaries);

}  // namespace hoarscan

#endif
