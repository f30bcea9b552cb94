// The analysis run over all bins of a data set: summaries, ice-ring marks, the
// estimated standardised means with their gap filling, and the reports.
#include "analysis/bin_summaries.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>
#include <iterator>  // for std::size
#include <limits>
#include <sstream>
#include <stdexcept>

#include "analysis/binned_data.h"
#include "analysis/ice_rings.h"
#include "analysis/iqr.h"
#include "reflections/failure_message.h"
#include "reflections/reflection_data.h"
#include "util/interruption.h"
#include "util/text_utils.h"

namespace hoarscan {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInvSqrtTwoPi = 0.3989422804014327;
// The ice-free scores are taken between the high end of the first built-in ring
// and the low end of the last one, where the rings leave gaps to compare with.
constexpr double kFirstRingHigh = kBuiltInIceRings[0].second;
constexpr double kLastRingLow = kBuiltInIceRings[std::size(kBuiltInIceRings) - 1].first;

bool has_estimate(const BinSummary& bin) {
  return !std::isnan(bin.EstimatedStandardisedMean());
}

// Empty bins have no mean 1/d^2.
bool occupied(const BinSummary& bin) { return !std::isnan(bin.IResSquared()); }

// Each bin's expected standardised mean: the Gaussian-weighted mean, in 1/d^2,
// of the ice-free neighbours within +-window bins whose standardised means lie
// in the band between the quartile positions. Bins with window or fewer such
// neighbours are left without an estimate for the gap filling.
void estimate_standardised_means(std::vector<BinSummary>& bins, const unsigned long window,
                                 const double bin_width) {
  // The neighbours' standardised means and mean 1/d^2, in bin order; only the
  // values take part, so the sort moves doubles rather than whole summaries.
  std::vector<double> means;
  std::vector<double> positions;
  std::vector<double> sorted;
  std::vector<double> weights;
  const std::size_t n = bins.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t first = i >= window ? i - window : 0;
    const std::size_t last = std::min(n - 1, i + window);
    means.clear();
    positions.clear();
    for (std::size_t p = first; p <= last; ++p)
      if (!std::isnan(bins[p].StandardisedMean()) && !bins[p].IsInIceRing()) {
        means.push_back(bins[p].StandardisedMean());
        positions.push_back(bins[p].IResSquared());
      }
    if (means.size() <= window)
      continue;

    sorted = means;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t m = means.size() - 1;
    const double band_low = sorted[static_cast<std::size_t>(std::ceil(0.25 * m))];
    const double band_high = sorted[static_cast<std::size_t>(std::floor(0.75 * m))];

    // One bin width at 1/d = sqrt(x), expressed in 1/d^2; the kernel spans 2.5
    // of them. An empty bin's NaN x makes its estimate NaN: no estimate.
    const double x = bins[i].IResSquared();
    const double root = std::sqrt(x) + bin_width;
    const double kernel_sigma = (static_cast<double>(window) * (root * root - x)) * 0.5;

    weights.assign(means.size(), 0.0);
    for (std::size_t j = 0; j < means.size(); ++j) {
      const double value = means[j];
      if (band_low <= value && value <= band_high) {
        const double z = (x - positions[j]) / kernel_sigma;
        weights[j] = (kInvSqrtTwoPi / kernel_sigma) * std::exp((-0.5 * z) * z);
      }
    }
    double total = 0.0;
    for (const double weight : weights)
      total += weight;
    for (double& weight : weights)
      weight /= total;
    double estimate = 0.0;
    for (std::size_t j = 0; j < means.size(); ++j)
      estimate += means[j] * weights[j];
    bins[i].SetEstimatedStandardisedMean(estimate);
  }
}

// Gives the occupied bins left without an estimate one: the first estimate
// before the first, the last after the last, and linear interpolation inside.
// Empty bins never start a gap but are filled when they lie inside one.
void fill_estimate_gaps(std::vector<BinSummary>& bins) {
  const std::size_t n = bins.size();

  double first_estimate = kNaN;
  for (const BinSummary& bin : bins)
    if (has_estimate(bin)) {
      first_estimate = bin.EstimatedStandardisedMean();
      break;
    }
  for (BinSummary& bin : bins) {
    if (!occupied(bin))
      continue;
    if (has_estimate(bin))
      break;
    bin.SetEstimatedStandardisedMean(first_estimate);
  }

  double last_estimate = kNaN;
  for (auto it = bins.rbegin(); it != bins.rend(); ++it)
    if (has_estimate(*it)) {
      last_estimate = it->EstimatedStandardisedMean();
      break;
    }
  for (auto it = bins.rbegin(); it != bins.rend(); ++it) {
    if (!occupied(*it))
      continue;
    if (has_estimate(*it))
      break;
    it->SetEstimatedStandardisedMean(last_estimate);
  }

  // Each gap is measured once and the walk goes on past it, so the filling is
  // linear in the number of bins. A gap left as it was (no estimate on one
  // side) or filled with NaN would give every later start inside it the same
  // outcome, so skipping them changes nothing.
  for (std::size_t gap = 0; gap < n; ++gap) {
    if (!occupied(bins[gap]) || has_estimate(bins[gap]))
      continue;
    std::size_t length = 0;
    while (gap + length < n && !has_estimate(bins[gap + length]))
      ++length;
    const std::size_t after = gap + length;
    // Only possible when no bin has an estimate: nothing to interpolate from.
    if (gap == 0 || after == n) {
      gap = after - 1;
      continue;
    }
    // An empty bin before the gap has no estimate: its NaN fills the whole gap.
    const double previous = bins[gap - 1].EstimatedStandardisedMean();
    const double next = bins[after].EstimatedStandardisedMean();
    const double step = (next - previous) / static_cast<double>(length + 1);
    for (std::size_t p = gap; p < after; ++p)
      bins[p].SetEstimatedStandardisedMean(bins[p - 1].EstimatedStandardisedMean() + step);
    gap = after - 1;
  }
}

// The failure line of a run, for the exception being handled.
void report_failure() { std::cerr << current_failure_line() << std::endl; }

}  // namespace

BinSummaries::BinSummaries(const std::string& filename, const double& width) {
  init(filename, width);
}

BinSummaries::BinSummaries(const BinnedData& data) { Import(data); }

BinSummaries::BinSummaries(const BinnedData* data) { Import(data); }

BinSummaries::BinSummaries(const BinnedData& data, const IceRings& rings) {
  Import(data);
  FindIceRings(rings);
}

BinSummaries::BinSummaries(const BinnedData* data, const IceRings& rings) {
  Import(data);
  FindIceRings(rings);
}

void BinSummaries::init(const std::string& filename, const double& width) {
  run_completed = false;
  try {
    bins.clear();
    const ReflectionData data(filename);
    if (data.Unmerged())
      std::cerr << "Warning: " << filename
                << " is unmerged (BATCH and M/ISYM columns): the table is computed from"
                   " one observation per reflection; merge the file first."
                << std::endl;
    // Sets run_completed when it gets through.
    init(filename, data, width);
  } catch (...) {
    report_failure();
  }
}

void BinSummaries::init(const std::string& /*filename*/, const ReflectionData& data,
                        const double& width) {
  try {
    Run(data, width);
  } catch (...) {
    report_failure();
  }
}

void BinSummaries::Run(const ReflectionData& data, const double& width) {
  Run(data, width, built_in_ice_rings());
}

void BinSummaries::Run(const ReflectionData& data, const double& width,
                       const IceRings& rings) {
  run_completed = false;
  bins.clear();
  BinnedData binned(data);
  check_interruption();
  bin_width = width;
  binned.SetBinningRules(width);
  check_interruption();
  if (binned.GetObservations().empty())
    throw std::string("Empty BinnedData object.");
  Import(binned);
  check_interruption();
  cell_volume = data.GetInfo().cell().volume();
  res_limit = data.GetInfo().resolution().limit();
  FindIceRings(rings);
  window = 5;
  estimate_standardised_means(bins, window, width);
  fill_estimate_gaps(bins);
  run_completed = true;
}

void BinSummaries::Import(const BinnedData& data) {
  const unsigned long count = data.NoBins();
  bins.reserve(bins.size() + count);
  for (unsigned long bin = 0; bin < count; ++bin)
    bins.emplace_back(data, bin);
}

void BinSummaries::Import(const BinnedData* data) {
  if (data == nullptr)
    throw std::invalid_argument("BinSummaries: the BinnedData pointer is null");
  Import(*data);
}

void BinSummaries::FindIceRings(const IceRings& rings) {
  ice_rings_searched = true;
  for (BinSummary& bin : bins)
    bin.FindIceRing(rings);
}

void BinSummaries::FilterIceRings(const unsigned long& min_run) {
  std::size_t position = 0;
  while (position < bins.size()) {
    if (!bins[position].IsInIceRing()) {
      ++position;
      continue;
    }
    std::size_t run = 0;
    while (position + run < bins.size() && bins[position + run].IsOutlierInIceRing())
      ++run;
    if (run < min_run)
      for (std::size_t p = position; p < position + run; ++p)
        bins[p].DeleteIceRing();
    position += run == 0 ? 1 : run;
  }
}

double BinSummaries::GetNonIceIQR() const {
  std::vector<double> scores;
  for (const BinSummary& bin : bins) {
    const double x = bin.IResSquared();
    if (kFirstRingHigh >= x || x >= kLastRingLow || bin.IsInIceRing())
      continue;
    const double score = bin.GetHoarscanScore();
    if (std::isnan(score))
      continue;
    scores.push_back(score);
  }
  return IQR(scores);
}

std::vector<IceRingRun> BinSummaries::IceRingRuns() const {
  const IceRings& rings = built_in_ice_rings();
  std::vector<IceRingRun> runs;
  std::size_t position = 0;
  while (position < bins.size()) {
    if (!bins[position].IsInIceRing()) {
      ++position;
      continue;
    }
    const BinSummary& first = bins[position];
    IceRingRun run;
    run.ring = rings.IceRingID(first.IResSquared());
    run.score_lowest = run.score_highest = first.GetHoarscanScore();
    run.nobs_lowest = run.nobs_highest = first.Size();
    // Strict comparisons: the earlier bin keeps a tie, and a NaN never wins.
    for (; position < bins.size() && bins[position].IsInIceRing(); ++position) {
      const double score = bins[position].GetHoarscanScore();
      if (score > run.score_highest) {
        run.score_highest = score;
        run.nobs_highest = bins[position].Size();
      }
      if (score < run.score_lowest) {
        run.score_lowest = score;
        run.nobs_lowest = bins[position].Size();
      }
    }
    runs.push_back(run);
  }
  return runs;
}

std::vector<std::string> BinSummaries::IceRingSummary() const {
  const double spread = GetNonIceIQR();
  std::vector<std::string> rows;
  for (const IceRingRun& run : IceRingRuns()) {
    std::ostringstream row = classic_stream();
    row << run.ring << '\t' << run.score_lowest << '\t' << run.score_highest << '\t'
        << static_cast<double>(run.nobs_lowest) << '\t'
        << static_cast<double>(run.nobs_highest) << '\t' << cell_volume << '\t' << res_limit
        << '\t' << spread;
    rows.push_back(row.str());
  }
  return rows;
}

std::string BinSummaries::str() const {
  std::ostringstream text = classic_stream();
  text << *this;
  return text.str();
}

// Each row is composed in the classic locale by the summary's own operator.
std::ostream& operator<<(std::ostream& os, const BinSummaries& summaries) {
  os << "size\tstart\tend\tires_squared\tweakest\tstrongest\tmean\tvar\tstd_mean"
        "\test_std_mean\tscore";
  if (summaries.ice_rings_searched)
    os << "\toutlier_in_ice_ring";
  os << std::endl;
  for (const BinSummary& bin : summaries.bins)
    os << bin << std::endl;
  return os;
}

}  // namespace hoarscan
