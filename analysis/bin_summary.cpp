// Bin summary: import from a bin, score, ice-ring marks and row text.
#include "analysis/bin_summary.h"

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "analysis/binned_data.h"
#include "analysis/ice_rings.h"
#include "util/text_utils.h"

namespace hoarscan {

namespace {

constexpr double kOutlierThreshold = -1.2;

}  // namespace

BinSummary::BinSummary(const BinnedData& data, const unsigned long& bin) {
  Import(data, bin);
}

BinSummary::BinSummary(const BinnedData* data, const unsigned long& bin) {
  Import(data, bin);
}

void BinSummary::Import(const BinnedData* data, const unsigned long& bin) {
  if (data == nullptr)
    throw std::invalid_argument("BinSummary: the BinnedData pointer is null");
  Import(*data, bin);
}

void BinSummary::Import(const BinnedData& data, const unsigned long& bin) {
  size = data.GetBinsize(bin);
  start = data.begin(bin)->ires_squared;
  end = data.last(bin)->ires_squared;
  const std::pair<double, double> interval = data.ConfidenceInterval(bin);
  weakest = interval.first;
  strongest = interval.second;
  // The sums and quotients of MeanIResSquared, MeanObs and VarObs, in their
  // order, so the values are theirs to the bit; in two passes instead of four.
  const BinnedData::const_iterator first = data.begin(bin);
  const BinnedData::const_iterator stop = data.end(bin);
  const double count = static_cast<double>(size);
  double ires_sum = 0.0;
  double obs_sum = 0.0;
  for (BinnedData::const_iterator it = first; it != stop; ++it) {
    ires_sum += it->ires_squared;
    obs_sum += it->obs;
  }
  ires_squared = ires_sum / count;
  mean = obs_sum / count;
  double square_sum = 0.0;
  for (BinnedData::const_iterator it = first; it != stop; ++it) {
    const double deviation = it->obs - mean;
    square_sum += deviation * deviation;
  }
  var = square_sum / count;
  // Without spread (one value, equal values, or an empty bin's NaN) there is
  // no standardised mean; the NaN makes the score NaN and never an outlier.
  std_mean = var > 0.0 ? mean / std::sqrt(var) : kNaN;
  est_std_mean = kNaN;
}

double BinSummary::GetHoarscanScore() const {
  return std::sqrt(static_cast<double>(size)) * (std_mean - est_std_mean);
}

void BinSummary::FindIceRing(const IceRings& rings) {
  ice_rings_searched = true;
  in_ice_ring = rings.IsInIceRing(ires_squared);
}

bool BinSummary::IsInIceRing() const {
  if (!ice_rings_searched)
    throw std::string(
        "Error - cannot ascertain whether in ice ring without first searching for ice "
        "rings...");
  return in_ice_ring;
}

bool BinSummary::IsOutlier() const { return GetHoarscanScore() > kOutlierThreshold; }

bool BinSummary::IsOutlierInIceRing() const { return IsInIceRing() && IsOutlier(); }

std::string BinSummary::String() const {
  std::ostringstream text = classic_stream();
  text << *this;
  return text.str();
}

std::ostream& operator<<(std::ostream& os, const BinSummary& summary) {
  const double score = summary.GetHoarscanScore();
  std::ostringstream row = classic_stream(os);
  row.width(0);
  row << summary.size << '\t' << summary.start << '\t' << summary.end << '\t'
      << summary.ires_squared << '\t' << summary.weakest << '\t' << summary.strongest << '\t'
      << summary.mean << '\t' << summary.var << '\t' << summary.std_mean << '\t'
      << summary.est_std_mean << '\t' << score;
  if (summary.ice_rings_searched)
    row << '\t' << summary.IsOutlierInIceRing();
  return os << row.str();
}

bool BinSummaryComparison(const BinSummary& a, const BinSummary& b) {
  return a.StandardisedMean() < b.StandardisedMean();
}

}  // namespace hoarscan
