// Observations from a reflection data set, resolution binning and the per-bin
// statistics.
#include "analysis/binned_data.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <iterator>
#include <string>

#include <clipper/clipper.h>

#include "reflections/reflection_data.h"

namespace hoarscan {

namespace {

// A lambda, unlike the function pointer, lets the sorts inline the comparison.
const auto by_strength = [](const Observation& a, const Observation& b) {
  return CompareObservationsByStrength(a, b);
};
const auto by_resolution = [](const Observation& a, const Observation& b) {
  return CompareObservationsByResolution(a, b);
};

// Clipper's missing test: all exponent bits set, so NaN or infinite.
bool missing(float value) { return clipper::Util::is_nan(value); }

// Builds the observations already sorted by 1/d^2. visit(i, emit) calls
// emit(obs, sigma) for each observation that reflection i gives. A first walk
// counts the observations in narrow buckets of 1/d^2, a second places each one
// in its bucket, and only the buckets, a few observations each, are sorted:
// far quicker than sorting the whole list, with the same result.
template <class Visit>
void import_sorted(const clipper::HKL_info& info, const Visit& visit,
                   std::vector<Observation>& observations) {
  const int count = info.num_reflections();
  const std::size_t buckets = static_cast<std::size_t>(count) / 4 + 1;
  const double top = info.invresolsq_range().max();
  const double scale = top > 0 ? buckets / top : 0.0;
  // Monotonic in 1/d^2, which the reflection list keeps between 0 and top.
  const auto bucket_of = [&](double ires_squared) {
    const double scaled = ires_squared * scale;
    return scaled > 0 ? std::min(buckets - 1, static_cast<std::size_t>(scaled))
                      : std::size_t{0};
  };

  std::vector<std::size_t> next(buckets + 1, 0);
  for (int i = 0; i < count; ++i) {
    std::size_t& counter = next[bucket_of(info.invresolsq(i)) + 1];
    visit(i, [&counter](float, float) { ++counter; });
  }
  for (std::size_t b = 1; b <= buckets; ++b)
    next[b] += next[b - 1];

  observations.resize(next[buckets]);
  for (int i = 0; i < count; ++i) {
    const double ires_squared = info.invresolsq(i);
    std::size_t& position = next[bucket_of(ires_squared)];
    visit(i, [&](float obs, float sigma) {
      observations[position++] = {obs, sigma, ires_squared};
    });
  }
  // Each bucket now ends where the next one starts.
  std::size_t start = 0;
  for (std::size_t b = 0; b < buckets; ++b) {
    std::sort(observations.begin() + start, observations.begin() + next[b], by_resolution);
    start = next[b];
  }
}

}  // namespace

BinnedData::BinnedData(const ReflectionData& data) : BinnedData(&data) {}

BinnedData::BinnedData(const ReflectionData* data) : reflection_data(data) {
  Import();
}

void BinnedData::Import() {
  observations.clear();
  const ReflectionData* data = reflection_data;
  // A missing data set holds no values either.
  if (data == nullptr ||
      (!data->ISigIExists() && !data->ISigIAnomExists() && !data->FSigFExists()))
    throw std::string(
        "Error - ReflectionData object does not contain intensities or amplitudes.");

  const clipper::HKL_info& info = data->GetInfo();
  if (data->ISigIExists()) {
    std::cout << std::endl
              << "Importing merged intensities with sigmas from ReflectionData."
              << std::endl;
    const clipper::HKL_data<clipper::data32::I_sigI>& isigi = data->GetIsigI();
    import_sorted(info, [&isigi](int i, auto&& emit) {
      if (!isigi[i].missing())
        emit(isigi[i].I(), isigi[i].sigI());
    }, observations);
  } else if (data->ISigIAnomExists()) {
    std::cout << "Merged intensities not available... importing I(+) and I(-) from "
                 "ReflectionData."
              << std::endl;
    // Each half of a pair is taken on its own. An infinite value or sigma counts
    // as missing here too: it would otherwise spoil its bin's statistics.
    const clipper::HKL_data<clipper::data32::I_sigI_ano>& anomalous = data->GetIsigIAnom();
    import_sorted(info, [&anomalous](int i, auto&& emit) {
      const clipper::data32::I_sigI_ano& pair = anomalous[i];
      if (pair.missing())
        return;
      if (!missing(pair.I_pl()) && !missing(pair.sigI_pl()))
        emit(pair.I_pl(), pair.sigI_pl());
      if (!missing(pair.I_mi()) && !missing(pair.sigI_mi()))
        emit(pair.I_mi(), pair.sigI_mi());
    }, observations);
  } else {
    std::cout << "Intensities not available... importing amplitudes from ReflectionData."
              << std::endl;
    const clipper::HKL_data<clipper::data32::F_sigF>& fsigf = data->GetFsigF();
    import_sorted(info, [&fsigf](int i, auto&& emit) {
      if (!fsigf[i].missing())
        emit(fsigf[i].f(), fsigf[i].sigf());
    }, observations);
  }
}

void BinnedData::SetBinningRules(const double& width) {
  bin_width = width;
  if (!(width > 0.0))
    return;
  bin_starts.clear();
  for (std::size_t position = 0; position < observations.size(); ++position) {
    const double scaled = std::floor(std::sqrt(observations[position].ires_squared) / width);
    // The reflection list never yields a NaN or negative 1/d^2; should one
    // appear, it goes to bin 0 rather than into an undefined conversion.
    const std::size_t bin = scaled > 0.0 ? static_cast<std::size_t>(scaled) : 0;
    // Empty bins below this one start at this observation.
    while (bin_starts.size() <= bin)
      bin_starts.push_back(position);
  }
}

void BinnedData::check_bin(const unsigned long& bin) const {
  if (bin >= NoBins())
    throw std::string("Invalid bin selected; exceeds number of bins in this data set.");
}

BinnedData::const_iterator BinnedData::begin(const unsigned long& bin) const {
  check_bin(bin);
  return observations.begin() + bin_starts[bin];
}

BinnedData::const_iterator BinnedData::end(const unsigned long& bin) const {
  check_bin(bin);
  if (bin + 1 == NoBins())
    return observations.end();
  return observations.begin() + bin_starts[bin + 1];
}

BinnedData::const_iterator BinnedData::last(const unsigned long& bin) const {
  check_bin(bin);
  if (bin + 1 == NoBins())
    return observations.end() - 1;  // the last bin is never empty
  if (bin_starts[bin] == bin_starts[bin + 1])
    return observations.begin() + bin_starts[bin];
  return observations.begin() + bin_starts[bin + 1] - 1;
}

unsigned long BinnedData::GetBinsize(const unsigned long& bin) const {
  const const_iterator stop = end(bin);
  return std::distance(begin(bin), stop);
}

double BinnedData::MeanObs(const unsigned long& bin) const {
  const const_iterator stop = end(bin);
  const const_iterator first = begin(bin);
  double sum = 0.0;
  for (const_iterator it = first; it != stop; ++it)
    sum += it->obs;
  // An empty bin divides 0 by 0 on purpose: its NaN marks "no value" downstream.
  return sum / static_cast<double>(std::distance(first, stop));
}

double BinnedData::MeanIResSquared(const unsigned long& bin) const {
  const const_iterator stop = end(bin);
  const const_iterator first = begin(bin);
  double sum = 0.0;
  for (const_iterator it = first; it != stop; ++it)
    sum += it->ires_squared;
  return sum / static_cast<double>(std::distance(first, stop));
}

double BinnedData::VarObs(const unsigned long& bin) const {
  const double mean = MeanObs(bin);
  const const_iterator stop = end(bin);
  const const_iterator first = begin(bin);
  double sum = 0.0;
  for (const_iterator it = first; it != stop; ++it) {
    const double deviation = it->obs - mean;
    sum += deviation * deviation;
  }
  return sum / static_cast<double>(std::distance(first, stop));
}

std::vector<Observation> BinnedData::GetBinSortedByStrength(const unsigned long& bin) const {
  const const_iterator stop = end(bin);
  const const_iterator first = begin(bin);
  std::vector<Observation> sorted(first, stop);
  std::sort(sorted.begin(), sorted.end(), by_strength);
  return sorted;
}

std::pair<double, double> BinnedData::ConfidenceInterval(const unsigned long& bin) const {
  const const_iterator stop = end(bin);
  const const_iterator first = begin(bin);
  std::vector<Observation> values(first, stop);
  const std::size_t n = values.size();
  if (n == 0)
    return {0.0, 0.0};
  // Drops n/20 - 1 values at each end, so up to 39 values the range stays whole.
  const std::size_t j = n <= 20 ? 0 : n / 20 - 1;
  // Only the two order statistics are needed: selecting them gives the values
  // that sorting the copy would put there, in linear time.
  const auto lower = values.begin() + j;
  const auto upper = values.begin() + (n - 1 - j);
  std::nth_element(values.begin(), upper, values.end(), by_strength);
  std::nth_element(values.begin(), lower, upper, by_strength);
  return {lower->obs, upper->obs};
}

void BinnedData::PrintBin(const unsigned long& bin) const {
  const const_iterator stop = end(bin);
  for (const_iterator it = begin(bin); it != stop; ++it)
    std::cout << *it << std::endl;
}

}  // namespace hoarscan
