// Observations from a reflection data set, resolution binning and the per-bin
// statistics.
#include "analysis/binned_data.h"

#include <algorithm>
#include <cmath>
#include <functional>  // for std::less, std::greater
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

#include <clipper/clipper.h>

#include "reflections/reflection_data.h"
#include "util/progress_log.h"
#include "util/text_utils.h"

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

// Sorting by 1/d^2 goes through buckets: a counting and a placement pass into
// coarse buckets, few enough for their write positions to stay in cache; then
// each coarse bucket, now small enough to stay in cache itself, the same way
// into buckets of about two observations, which insertion sort finishes. Every
// bucket index is monotonic in 1/d^2, so the result is the sorted list, as from
// sorting the whole list, and several times faster on millions of observations.
constexpr std::size_t kCoarseBuckets = 1024;
constexpr std::size_t kInsertionSortLimit = 32;

// The bucket of a scaled value; monotonic, and clamped to the buckets there are.
std::size_t bucket_index(double scaled, std::size_t buckets) {
  return scaled > 0 ? std::min(buckets - 1, static_cast<std::size_t>(scaled)) : 0;
}

void insertion_sort(Observation* first, Observation* last) {
  for (Observation* next = first + 1; next < last; ++next) {
    const Observation moving = *next;
    Observation* hole = next;
    for (; hole > first && by_resolution(moving, hole[-1]); --hole)
      *hole = hole[-1];
    *hole = moving;
  }
}

// Sorts the n observations from first on, all in coarse bucket `coarse`: their
// 1/d^2 times scale lies in [coarse, coarse + 1), the last bucket excepted.
void sort_coarse_bucket(Observation* first, std::size_t n, double scale, std::size_t coarse,
                        std::vector<Observation>& scratch, std::vector<std::size_t>& next) {
  if (n < 2)
    return;
  // A bucket this small would have every fine bucket insertion-sorted, which
  // is a stable sort of the whole bucket: the same order, without the passes.
  if (n <= kInsertionSortLimit) {
    insertion_sort(first, first + n);
    return;
  }
  const std::size_t buckets = n / 2 + 1;
  const auto bucket_of = [&](const Observation& o) {
    return bucket_index((o.ires_squared * scale - coarse) * buckets, buckets);
  };
  scratch.assign(first, first + n);
  next.assign(buckets + 1, 0);
  for (const Observation& o : scratch)
    ++next[bucket_of(o) + 1];
  for (std::size_t b = 1; b <= buckets; ++b)
    next[b] += next[b - 1];
  for (const Observation& o : scratch)
    first[next[bucket_of(o)]++] = o;
  std::size_t start = 0;
  for (std::size_t b = 0; b < buckets; ++b) {
    // Values crowded closer than the buckets are fine would make insertion
    // sort quadratic.
    if (next[b] - start > kInsertionSortLimit)
      std::sort(first + start, first + next[b], by_resolution);
    else
      insertion_sort(first + start, first + next[b]);
    start = next[b];
  }
}

// Builds the observations sorted by 1/d^2. visit(i, emit) calls emit(obs, sigma)
// for each observation that reflection i gives.
template <class Visit>
void import_sorted(const clipper::HKL_info& info, const Visit& visit,
                   std::vector<Observation>& observations) {
  const int count = info.num_reflections();
  const double top = info.invresolsq_range().max();  // no 1/d^2 of the list is higher
  const double scale = top > 0 ? kCoarseBuckets / top : 0.0;
  const auto bucket_of = [scale](double ires_squared) {
    return bucket_index(ires_squared * scale, kCoarseBuckets);
  };

  std::vector<std::size_t> next(kCoarseBuckets + 1, 0);
  for (int i = 0; i < count; ++i) {
    std::size_t& counter = next[bucket_of(info.invresolsq(i)) + 1];
    visit(i, [&counter](float, float) { ++counter; });
  }
  for (std::size_t b = 1; b <= kCoarseBuckets; ++b)
    next[b] += next[b - 1];

  observations.resize(next[kCoarseBuckets]);
  for (int i = 0; i < count; ++i) {
    const double ires_squared = info.invresolsq(i);
    std::size_t& position = next[bucket_of(ires_squared)];
    visit(i, [&](float obs, float sigma) {
      observations[position++] = {obs, sigma, ires_squared};
    });
  }
  // Each bucket now ends where the next one starts.
  std::vector<Observation> scratch;
  std::vector<std::size_t> fine;
  std::size_t start = 0;
  for (std::size_t b = 0; b < kCoarseBuckets; ++b) {
    sort_coarse_bucket(observations.data() + start, next[b] - start, scale, b, scratch, fine);
    start = next[b];
  }
}

// The value of rank `rank` (from 0) in the order `before` among the observed
// values of [first, stop), which holds more than `rank` observations: the
// value that sorting them by `before` puts at that place, since only values
// are kept and equal values are interchangeable.
constexpr std::size_t kSmallRankLimit = 16;

template <class Before>
double rank_from_below(BinnedData::const_iterator first, BinnedData::const_iterator stop,
                       std::size_t rank, Before before) {
  double kept[kSmallRankLimit] = {};  // the rank + 1 first values in the order, in order
  std::size_t count = 0;
  for (BinnedData::const_iterator it = first; it != stop; ++it) {
    const double value = it->obs;
    if (count == rank + 1 && !before(value, kept[rank]))
      continue;
    std::size_t hole = count == rank + 1 ? rank : count++;
    for (; hole > 0 && before(value, kept[hole - 1]); --hole)
      kept[hole] = kept[hole - 1];
    kept[hole] = value;
  }
  return kept[rank];
}

// Mean of one field over a stretch of observations, summed in list order. An
// empty stretch divides 0 by 0 on purpose: its NaN marks "no value" downstream.
double mean_over(BinnedData::const_iterator first, BinnedData::const_iterator stop,
                 double Observation::*field) {
  double sum = 0.0;
  for (BinnedData::const_iterator it = first; it != stop; ++it)
    sum += (*it).*field;
  return sum / static_cast<double>(std::distance(first, stop));
}

}  // namespace

BinnedData::BinnedData(const ReflectionData& data) : BinnedData(&data) {}

BinnedData::BinnedData(const ReflectionData* data) : reflection_data(data) {
  if (data == nullptr)
    throw std::invalid_argument("BinnedData: the ReflectionData pointer is null");
  Import();
}

void BinnedData::Import() {
  // Bin starts of the earlier observations would index past the new ones.
  observations.clear();
  bin_starts.clear();
  const ReflectionData* data = reflection_data;
  // A missing data set holds no values either.
  if (data == nullptr || (!data->ISigIExists() && !data->ISigIAnomExists() &&
                          !data->FSigFExists() && !data->FSigFAnomExists()))
    throw std::string(
        "Error - ReflectionData object does not contain intensities or amplitudes.");

  const clipper::HKL_info& info = data->GetInfo();
  if (data->ISigIExists()) {
    progress_log() << std::endl
                   << "Importing merged intensities with sigmas from ReflectionData."
                   << std::endl;
    const clipper::HKL_data<clipper::data32::I_sigI>& isigi = data->GetIsigI();
    import_sorted(
        info,
        [&isigi](int i, auto&& emit) {
          if (!isigi[i].missing())
            emit(isigi[i].I(), isigi[i].sigI());
        },
        observations);
  } else if (data->ISigIAnomExists()) {
    progress_log() << "Merged intensities not available... importing I(+) and I(-) from "
                      "ReflectionData."
                   << std::endl;
    // Each half of a pair is taken on its own. An infinite value or sigma counts
    // as missing here too: it would otherwise spoil its bin's statistics.
    const clipper::HKL_data<clipper::data32::I_sigI_ano>& anomalous = data->GetIsigIAnom();
    import_sorted(
        info,
        [&anomalous](int i, auto&& emit) {
          const clipper::data32::I_sigI_ano& pair = anomalous[i];
          if (pair.missing())
            return;
          if (!missing(pair.I_pl()) && !missing(pair.sigI_pl()))
            emit(pair.I_pl(), pair.sigI_pl());
          if (!missing(pair.I_mi()) && !missing(pair.sigI_mi()))
            emit(pair.I_mi(), pair.sigI_mi());
        },
        observations);
  } else if (!data->FSigFExists()) {
    progress_log() << "Intensities and mean amplitudes not available... importing F(+) and "
                      "F(-) from ReflectionData."
                   << std::endl;
    // As for I(+) and I(-): each half of a pair on its own.
    const clipper::HKL_data<clipper::data32::F_sigF_ano>& anomalous = data->GetFsigFAnom();
    import_sorted(
        info,
        [&anomalous](int i, auto&& emit) {
          const clipper::data32::F_sigF_ano& pair = anomalous[i];
          if (pair.missing())
            return;
          if (!missing(pair.f_pl()) && !missing(pair.sigf_pl()))
            emit(pair.f_pl(), pair.sigf_pl());
          if (!missing(pair.f_mi()) && !missing(pair.sigf_mi()))
            emit(pair.f_mi(), pair.sigf_mi());
        },
        observations);
  } else {
    progress_log() << "Intensities not available... importing amplitudes from ReflectionData."
                   << std::endl;
    const clipper::HKL_data<clipper::data32::F_sigF>& fsigf = data->GetFsigF();
    import_sorted(
        info,
        [&fsigf](int i, auto&& emit) {
          if (!fsigf[i].missing())
            emit(fsigf[i].f(), fsigf[i].sigf());
        },
        observations);
  }
  if (bin_width > 0.0)
    SetBinningRules(bin_width);
}

void BinnedData::SetBinningRules(const double& width) {
  if (width > 0.0 && !observations.empty()) {
    // The highest bin index, in floating point: beyond the limit the bins would
    // take gigabytes, and beyond the range of size_t the index is undefined.
    const double top = std::floor(std::sqrt(observations.back().ires_squared) / width);
    if (!(top < static_cast<double>(kMaxBins))) {
      std::ostringstream message = classic_stream();
      message << "Error - a bin width of " << width << " 1/A makes " << top + 1
              << " bins, more than the " << kMaxBins << " allowed.";
      throw std::invalid_argument(message.str());
    }
  }
  bin_width = width;
  if (!(width > 0.0))
    return;
  bin_starts.clear();
  const auto bin_of = [width](const Observation& o) {
    const double scaled = std::floor(std::sqrt(o.ires_squared) / width);
    // The reflection list never yields a NaN or negative 1/d^2; should one
    // appear, it goes to bin 0 rather than into an undefined conversion.
    return scaled > 0.0 ? static_cast<std::size_t>(scaled) : std::size_t{0};
  };
  const std::size_t count = observations.size();
  std::size_t position = 0;
  while (position < count) {
    const std::size_t bin = bin_of(observations[position]);
    // Empty bins below this one start at this observation.
    while (bin_starts.size() <= bin)
      bin_starts.push_back(position);
    // The list is sorted and the bin index never falls along it, so the end of
    // this bin is found by a galloping search rather than bin by bin.
    std::size_t inside = position;
    std::size_t step = 1;
    while (inside + step < count && bin_of(observations[inside + step]) == bin) {
      inside += step;
      step *= 2;
    }
    const auto first = observations.begin();
    position =
        std::partition_point(first + inside + 1, first + std::min(inside + step, count),
                             [&](const Observation& o) { return bin_of(o) == bin; }) -
        first;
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
  return mean_over(begin(bin), end(bin), &Observation::obs);
}

double BinnedData::MeanIResSquared(const unsigned long& bin) const {
  return mean_over(begin(bin), end(bin), &Observation::ires_squared);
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
  const std::size_t n = std::distance(first, stop);
  if (n == 0)
    return {0.0, 0.0};
  // Drops n/20 - 1 values at each end, so up to 39 values the range stays whole.
  const std::size_t j = n <= 20 ? 0 : n / 20 - 1;
  // Only the two order statistics are needed. For the bins of usual files (up
  // to some hundreds of observations) j is small, and one pass keeping the j + 1
  // least and the j + 1 greatest values seen beats a selection over a copy.
  if (j < kSmallRankLimit)
    return {rank_from_below(first, stop, j, std::less<double>()),
            rank_from_below(first, stop, j, std::greater<double>())};
  // Selecting among the observed values alone: a third of the bytes to move.
  std::vector<double> values;
  values.reserve(n);
  for (const_iterator it = first; it != stop; ++it)
    values.push_back(it->obs);
  const auto lower = values.begin() + j;
  const auto upper = values.begin() + (n - 1 - j);
  std::nth_element(values.begin(), upper, values.end());
  std::nth_element(values.begin(), lower, upper);
  return {*lower, *upper};
}

void BinnedData::PrintBin(const unsigned long& bin) const {
  const const_iterator stop = end(bin);
  for (const_iterator it = begin(bin); it != stop; ++it) {
    std::ostringstream line = classic_stream();
    line << *it;
    std::cout << line.str() << std::endl;
  }
}

}  // namespace hoarscan
