// Ring calls: each ring's highest bin score held against the file's spread of
// ice-free scores.
#include "report/ring_calls.h"

#include <cmath>
#include <limits>

#include "analysis/ice_rings.h"

namespace hoarscan {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kIceRatio = 5.0;
constexpr double kPossibleRatio = 4.0;

}  // namespace

std::vector<RingAssessment> assess_rings(const std::vector<BinRow>& bins,
                                         double non_ice_score_iqr) {
  IceRings table;
  table.Import();
  std::vector<RingAssessment> rings;
  int number = 0;
  for (const auto& range : table.Ranges()) {
    RingAssessment ring;
    ring.ring = ++number;
    ring.d_max = 1.0 / std::sqrt(range.first);
    ring.d_min = 1.0 / std::sqrt(range.second);
    ring.score_highest = kNaN;
    ring.excess = kNaN;
    for (const BinRow& bin : bins) {
      if (bin.ring != ring.ring || bin.size == 0)
        continue;
      ring.covered = true;
      ++ring.bins;
      ring.observations += bin.size;
      // A NaN never wins, so the first scored bin starts the search.
      if (!(bin.score <= ring.score_highest)) {
        if (!std::isnan(bin.score)) {
          ring.score_highest = bin.score;
          ring.nobs_highest = bin.size;
        }
      }
    }
    ring.ratio_to_iqr = ring.score_highest / non_ice_score_iqr;
    ring.excess_ratio = ring.excess / non_ice_score_iqr;
    if (!ring.covered)
      ring.call = RingCall::kNotCovered;
    else if (ring.ratio_to_iqr > kIceRatio)
      ring.call = RingCall::kIce;
    else if (ring.ratio_to_iqr > kPossibleRatio)
      ring.call = RingCall::kPossible;
    else
      ring.call = RingCall::kClean;
    rings.push_back(ring);
  }
  return rings;
}

std::vector<ScoreThreshold> score_thresholds(double non_ice_score_iqr) {
  return {{RingCall::kIce, kIceRatio * non_ice_score_iqr, "ScoreHighest > 5 x NonIceScoreIQR"},
          {RingCall::kPossible, kPossibleRatio * non_ice_score_iqr,
           "ScoreHighest > 4 x NonIceScoreIQR"}};
}

}  // namespace hoarscan
