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

// Clipper's missing test: all exponent bits set, so NaN or infinite.
bool missing(float value) { return clipper::Util::is_nan(value); }

void import_merged(const clipper::HKL_info& info,
                   const clipper::HKL_data<clipper::data32::I_sigI>& data,
                   std::vector<Observation>& observations) {
  const int count = info.num_reflections();
  observations.reserve(count);
  for (int i = 0; i < count; ++i) {
    const clipper::data32::I_sigI& value = data[i];
    if (value.missing())
      continue;
    observations.push_back({value.I(), value.sigI(), info.invresolsq(i)});
  }
}

void import_amplitudes(const clipper::HKL_info& info,
                       const clipper::HKL_data<clipper::data32::F_sigF>& data,
                       std::vector<Observation>& observations) {
  const int count = info.num_reflections();
  observations.reserve(count);
  for (int i = 0; i < count; ++i) {
    const clipper::data32::F_sigF& value = data[i];
    if (value.missing())
      continue;
    observations.push_back({value.f(), value.sigf(), info.invresolsq(i)});
  }
}

// Each half of a pair is taken on its own. An infinite value or sigma counts as
// missing here too: it would otherwise spoil its bin's statistics.
void import_anomalous(const clipper::HKL_info& info,
                      const clipper::HKL_data<clipper::data32::I_sigI_ano>& data,
                      std::vector<Observation>& observations) {
  const int count = info.num_reflections();
  observations.reserve(2 * static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const clipper::data32::I_sigI_ano& value = data[i];
    if (value.missing())
      continue;
    const double ires_squared = info.invresolsq(i);
    if (!missing(value.I_pl()) && !missing(value.sigI_pl()))
      observations.push_back({value.I_pl(), value.sigI_pl(), ires_squared});
    if (!missing(value.I_mi()) && !missing(value.sigI_mi()))
      observations.push_back({value.I_mi(), value.sigI_mi(), ires_squared});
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
    import_merged(info, data->GetIsigI(), observations);
  } else if (data->ISigIAnomExists()) {
    std::cout << "Merged intensities not available... importing I(+) and I(-) from "
                 "ReflectionData."
              << std::endl;
    import_anomalous(info, data->GetIsigIAnom(), observations);
  } else {
    std::cout << "Intensities not available... importing amplitudes from ReflectionData."
              << std::endl;
    import_amplitudes(info, data->GetFsigF(), observations);
  }
  std::sort(observations.begin(), observations.end(), CompareObservationsByResolution);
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
  std::sort(sorted.begin(), sorted.end(), CompareObservationsByStrength);
  return sorted;
}

std::pair<double, double> BinnedData::ConfidenceInterval(const unsigned long& bin) const {
  const std::vector<Observation> sorted = GetBinSortedByStrength(bin);
  const std::size_t n = sorted.size();
  if (n == 0)
    return {0.0, 0.0};
  if (n <= 20)
    return {sorted.front().obs, sorted.back().obs};
  // Drops n/20 - 1 values at each end, so up to 39 values the range stays whole.
  const std::size_t j = n / 20 - 1;
  return {sorted[j].obs, sorted[n - 1 - j].obs};
}

void BinnedData::PrintBin(const unsigned long& bin) const {
  const const_iterator stop = end(bin);
  for (const_iterator it = begin(bin); it != stop; ++it)
    std::cout << *it << std::endl;
}

}  // namespace hoarscan
