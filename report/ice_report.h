// The verdict on one data set: what was read, every bin's row, the call on
// each built-in ice ring, the file's verdict and the resolution ranges to
// exclude. Computed once; the text, JSON and page writers only format it.
#ifndef KESTRIN_REPORT_ICE_REPORT_H
#define KESTRIN_REPORT_ICE_REPORT_H

#include <limits>
#include <string>
#include <vector>

#include "analysis/bin_summaries.h"
#include "analysis/ice_rings.h"
#include "reflections/reflection_data.h"

namespace hoarscan {

// kNotJudged: the data reach into the ring but are too few, or have too few
// ice-free bins beside it or elsewhere, to weigh the ring against.
enum class RingCall { kIce, kPossible, kClean, kNotJudged, kNotCovered };
// kUndetermined: no ring could be judged, which is not the same as no ice.
enum class Verdict { kIce, kPossible, kClean, kUndetermined };

// The form the built-in rings called ice point to. kNone: not named (no ice,
// another table, or the rings that tell the forms apart not judged).
enum class IceForm { kNone, kHexagonal, kCubic };

// "ice", "possible", "clean", "not judged", "not covered".
const char* ring_call_name(RingCall call);
// "ice", "possible", "clean", "undetermined".
const char* verdict_name(Verdict verdict);
// "hexagonal", "cubic"; nullptr for kNone.
const char* ice_form_name(IceForm form);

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
  double start, end, ires_squared, weakest, strongest, mean, var, std_mean, est_std_mean,
      score;
  bool outlier_in_ice_ring = false;
  int ring = 0;              // built-in ring number, 0 outside every ring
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
  double ratio_to_iqr = kNaN;  // score_highest / the file's non-ice spread
  // The score run: the largest sum of (score - flank_level) over a run of at
  // least three of the ring's bins of four or more observations, divided by the
  // root of the run's length. Shown beside the call, no longer its basis.
  double excess = kNaN;
  double excess_ratio = kNaN;  // excess / the file's non-ice spread
  double flank_level = kNaN;   // the higher median score of the two flanks, at least 0
  unsigned long run_bins = 0;  // bins in the run that gave the excess
  // The call's evidence, from the ring's usable bins (four or more
  // observations) against the ice-free bins beyond a shoulder on each side.
  // z_local: the best run of three or more of the ring's bin scores above the
  // flanks' line of scores, in units of their scatter, the run's largest value
  // cut to its second; z_run_bins: the run's bins.
  double z_local = kNaN;
  unsigned long z_run_bins = 0;
  // Over the same run, the intensity (F^2 for amplitudes) above the line
  // through the flanks' mean intensities: per observation, as a fraction of the
  // line's level, and in units of the flanks' own scatter.
  double added_intensity = kNaN;
  double added_fraction = kNaN;
  double intensity_z_local = kNaN;
  // The same statistics against those of the null rings (windows as wide as the
  // ring in the same file's ice-free ranges from 7 A on, searched alike):
  // (value - their median) / their robust spread, never narrower than 1; and
  // the share of null rings whose score run is at least as high.
  double z = kNaN;
  double probability = kNaN;
  double intensity_z = kNaN;
  // (z + intensity_z) / sqrt(2): the call's basis, with z and intensity_z each
  // above a floor of its own.
  double combined_z = kNaN;
  unsigned long null_rings = 0;
  // The added intensity also lies on both sides just outside the ring: a broad
  // rise, which is no ice ring.
  bool spills = false;
  // Called ice though short of it on its own evidence (possible, or leaning:
  // Z > 1 with added intensity, or IntensityZ > 3) because the other rings'
  // calls name a form of ice that has this ring.
  bool form_supported = false;
  // Called clean though possible on its own evidence: only hexagonal ice gives
  // this ring, and its strongest ring (3.90 A) was judged and shows no added
  // intensity.
  bool form_contradicted = false;
  // Called clean though ice on its own evidence: rings 1 to 3 (3.90, 3.67 and
  // 3.44 A), which every form of ice shows more strongly than its other rings,
  // were judged where covered and none of them leans to ice.
  bool strongest_rings_silent = false;
  unsigned long bins = 0;  // occupied bins inside the ring
  unsigned long observations = 0;
  RingCall call = RingCall::kNotCovered;
};

// A threshold of the call rule on the axis of RingAssessment::combined_z: a
// ring above `z` earns `call` (when its other conditions hold). For the page's
// evidence chart; the rule itself is in ring_calls.
struct CallThreshold {
  RingCall call = RingCall::kIce;
  double z = 0;
  std::string rule;  // the whole rule in words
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
  std::string ring_table;             // the ring file the rings come from; empty: built-in
  std::vector<RingAssessment> rings;  // one per ring of the table, in order
  std::vector<CallThreshold> call_thresholds;
  Verdict verdict = Verdict::kClean;
  std::vector<int> ice_rings;
  std::vector<int> possible_rings;
  std::vector<int> not_judged_rings;
  IceForm ice_form = IceForm::kNone;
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
// ranges called ice, when some other range was judged clean or possible (ice
// on every image judged, or no ranges: the resolution ranges say it all).
std::vector<std::pair<int, int>> image_exclusions(
    const std::vector<ImageRangeReport>& ranges);

// The verdict on a data set already read and analysed.
IceReport make_report(const std::string& file, const ReflectionData& data,
                      const BinSummaries& summaries);
// The same with the table the summaries were run with; `image_range` for the
// data of one range of a sweep's images, whose ice needs more.
IceReport make_report(const std::string& file, const ReflectionData& data,
                      const BinSummaries& summaries, const IceRings& rings,
                      bool image_range = false);

}  // namespace hoarscan

#endif
