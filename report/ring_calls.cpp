// Ring calls: the excess of a run of a ring's bins over what its flanking bins
// show, held against the file's spread of ice-free scores.
//
// Ice spans a whole ring, several bins wide, so the scores of a run of the
// ring's bins are summed (divided by the root of the run's length, which keeps
// the scale of one bin's scatter). Where the neighbour estimate runs along a
// slope or a step, the ice-free bins beside the ring are lifted as much as those
// inside, so the higher of the two flanks' levels is taken off first. Bins of
// fewer than four observations take no part: the standardised mean of two or
// three values is as large as chance makes it.
#include "report/ring_calls.h"

#include <algorithm>
#include <cmath>
#include <iomanip>  // for std::setprecision
#include <limits>
#include <string>

#include "analysis/ice_rings.h"
#include "util/text_utils.h"

namespace hoarscan {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Chosen by the injection study (bench/run_injection_study.py) on the files the
// project may ship.
constexpr double kIceRatio = 4.0;
constexpr double kPossibleRatio = 3.0;
constexpr unsigned long kMinObservations = 4;
constexpr std::size_t kMinRunBins = 3;
constexpr std::size_t kFlankBins = 5;    // ice-free bins taken on each side
constexpr std::size_t kFlankReach = 12;  // bins searched on each side for them

std::string format_number(double value) {
  std::ostringstream text = classic_stream();
  text << std::setprecision(6) << value;
  return text.str();
}

bool usable(const BinRow& bin) {
  return bin.size >= kMinObservations && !std::isnan(bin.score);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// The median score of the usable ice-free bins nearest to `start` in the
// direction `step` (+1 or -1); NaN when there are none within reach.
double flank_median(const std::vector<BinRow>& bins, std::size_t start, int step) {
  std::vector<double> scores;
  for (std::size_t walked = 0; walked < kFlankReach && scores.size() < kFlankBins;
       ++walked) {
    // Unsigned wrap-around below 0 ends the walk as well.
    const std::size_t i = start + static_cast<std::size_t>(step) * walked;
    if (i >= bins.size())
      break;
    if (bins[i].ring == 0 && usable(bins[i]))
      scores.push_back(bins[i].score);
  }
  return scores.empty() ? kNaN : median(scores);
}

// The largest sum over a run of at least kMinRunBins consecutive values, over the
// root of the run's length; NaN when there are fewer values. Sets `length`.
double best_run(const std::vector<double>& excess, unsigned long& length) {
  double best = kNaN;
  length = 0;
  for (std::size_t first = 0; first < excess.size(); ++first) {
    double sum = 0;
    for (std::size_t last = first; last < excess.size(); ++last) {
      sum += excess[last];
      const std::size_t bins = last - first + 1;
      if (bins < kMinRunBins)
        continue;
      const double value = sum / std::sqrt(static_cast<double>(bins));
      if (!(value <= best)) {
        best = value;
        length = bins;
      }
    }
  }
  return best;
}

void assess(const std::vector<BinRow>& bins, double non_ice_score_iqr,
            RingAssessment& ring) {
  std::size_t low = bins.size(), high = 0;
  for (std::size_t i = 0; i < bins.size(); ++i) {
    const BinRow& bin = bins[i];
    if (bin.ring != ring.ring || bin.size == 0)
      continue;
    low = std::min(low, i);
    high = i;
    ring.covered = true;
    ++ring.bins;
    ring.observations += bin.size;
    // A NaN never wins, so the first scored bin starts the search.
    if (!std::isnan(bin.score) && !(bin.score <= ring.score_highest)) {
      ring.score_highest = bin.score;
      ring.nobs_highest = bin.size;
    }
  }
  // A spread of zero (too few ice-free scores) gives no ratio at all.
  const double spread = non_ice_score_iqr > 0 ? non_ice_score_iqr : kNaN;
  ring.ratio_to_iqr = ring.score_highest / spread;
  if (!ring.covered)
    return;

  // A side without flank bins gives NaN, which never replaces the 0 listed first.
  ring.flank_level = std::max({0.0, flank_median(bins, low - 1, -1),
                               flank_median(bins, high + 1, +1)});
  std::vector<double> excess;
  for (std::size_t i = low; i <= high; ++i)
    if (bins[i].ring == ring.ring && usable(bins[i]))
      excess.push_back(bins[i].score - ring.flank_level);
  ring.excess = best_run(excess, ring.run_bins);
  ring.excess_ratio = ring.excess / spread;
}

}  // namespace

std::vector<RingAssessment> assess_rings(const std::vector<BinRow>& bins,
                                         double non_ice_score_iqr) {
  const IceRings& table = built_in_ice_rings();
  std::vector<RingAssessment> rings;
  int number = 0;
  for (const auto& range : table.Ranges()) {
    RingAssessment ring;
    ring.ring = ++number;
    ring.d_max = 1.0 / std::sqrt(range.first);
    ring.d_min = 1.0 / std::sqrt(range.second);
    assess(bins, non_ice_score_iqr, ring);
    if (!ring.covered)
      ring.call = RingCall::kNotCovered;
    else if (ring.excess_ratio > kIceRatio)
      ring.call = RingCall::kIce;
    else if (ring.excess_ratio > kPossibleRatio)
      ring.call = RingCall::kPossible;
    else
      ring.call = RingCall::kClean;
    rings.push_back(ring);
  }
  return rings;
}

double max_bin_width() {
  IceRings table;
  table.Import();
  double narrowest = std::numeric_limits<double>::infinity();
  for (const auto& range : table.Ranges())
    narrowest = std::min(narrowest, std::sqrt(range.second) - std::sqrt(range.first));
  return narrowest / kMinRunBins;
}

void check_bin_width(double bin_width) {
  if (!std::isfinite(bin_width) || !(bin_width > 0))
    throw std::invalid_argument("bin width " + format_number(bin_width) +
                                ": must be a finite number above 0 (1/A)");
  const double widest = max_bin_width();
  if (bin_width > widest)
    throw std::invalid_argument(
        "bin width " + format_number(bin_width) + ": at most " + format_number(widest) +
        " (1/A), so that the narrowest ice ring holds the " + std::to_string(kMinRunBins) +
        " bins a ring's call needs");
}

std::vector<ScoreThreshold> score_thresholds(double non_ice_score_iqr) {
  return {{RingCall::kIce, kIceRatio * non_ice_score_iqr, "Excess > 4 x NonIceScoreIQR"},
          {RingCall::kPossible, kPossibleRatio * non_ice_score_iqr,
           "Excess > 3 x NonIceScoreIQR"}};
}

}  // namespace hoarscan
