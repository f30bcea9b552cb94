// Client facade: keeps the data set of one MTZ file with the bins of its
// analysis, and serves both.
#include "facade/kestrin.h"

#include <iostream>
#include <stdexcept>

#include "analysis/ice_rings.h"

namespace {

void check_bin_index(const hoarscan::BinSummaries& bins, const unsigned long& index) {
  if (index >= bins.NoBins())
    throw std::out_of_range("Kestrin: bin index " + std::to_string(index) +
                            " out of range (" + std::to_string(bins.NoBins()) +
                            " bins)");
}

KestrinObservation record(const clipper::data32::F_sigF& f, double s) {
  return {f.f(), f.sigf(), s};
}
KestrinObservation record(const clipper::data32::I_sigI& i, double s) {
  return {i.I(), i.sigI(), s};
}

// Missing means NaN or infinite here, as in every reader of the data set: the
// datatypes' own missing() tests the exponent bits.
template <class Data>
std::vector<KestrinObservation> mean_records(const clipper::HKL_info& info,
                                             const clipper::HKL_data<Data>& data) {
  std::vector<KestrinObservation> records;
  for (int i = 0; i < info.num_reflections(); ++i)
    if (!data[i].missing())
      records.push_back(record(data[i], info.invresolsq(i)));
  return records;
}

// Both halves of every reflection that has at least one, so that the records
// come in (I+, I-) pairs; a missing half keeps its NaN.
std::vector<KestrinObservation> anomalous_records(
    const clipper::HKL_info& info,
    const clipper::HKL_data<clipper::data32::I_sigI_ano>& data) {
  std::vector<KestrinObservation> records;
  for (int i = 0; i < info.num_reflections(); ++i) {
    if (data[i].missing())
      continue;
    const double s = info.invresolsq(i);
    records.push_back({data[i].I_pl(), data[i].sigI_pl(), s});
    records.push_back({data[i].I_mi(), data[i].sigI_mi(), s});
  }
  return records;
}

}  // namespace

Kestrin::Kestrin(const std::string& filename, const double& bin_width)
    : bin_summaries(), mtz_filename(filename), reflection_data(mtz_filename) {
  try {
    bin_summaries.init(mtz_filename, reflection_data, bin_width);
  } catch (const std::string& message) {
    std::cout << "Problemo!  " << message << std::endl;
  } catch (...) {
    std::cout << "something else was caught... we wonder what...." << std::endl;
  }
}

bool Kestrin::ISigIExists() const { return reflection_data.ISigIExists(); }
bool Kestrin::ISigIAnomExists() const { return reflection_data.ISigIAnomExists(); }
bool Kestrin::FSigFExists() const { return reflection_data.FSigFExists(); }

unsigned long Kestrin::IceRingID(unsigned long index) const {
  hoarscan::IceRings rings;
  rings.Import();
  check_bin_index(bin_summaries, index);
  // The ring of the bin's mean 1/d^2, whatever the run's mark on the bin says.
  return rings.IceRingID(bin_summaries.GetBin(index).IResSquared());
}

std::string Kestrin::String(const unsigned long& index) const {
  check_bin_index(bin_summaries, index);
  return bin_summaries.GetBin(index).String();
}

std::vector<KestrinObservation> Kestrin::GetAmplitudeData() const {
  if (!FSigFExists())
    return {};
  return mean_records(reflection_data.GetInfo(), reflection_data.GetFsigF());
}

std::vector<KestrinObservation> Kestrin::GetIntensityData() const {
  if (ISigIExists())
    return mean_records(reflection_data.GetInfo(), reflection_data.GetIsigI());
  if (ISigIAnomExists())
    return anomalous_records(reflection_data.GetInfo(), reflection_data.GetIsigIAnom());
  return {};
}

std::vector<KestrinObservation> Kestrin::GetIntensityAnomData() const {
  std::cout << (ISigIAnomExists() ? "------------ ISigIAnomExists! "
                                  : "------------ Failed to find ISigIAnom - boo! ")
            << std::endl;
  if (!ISigIAnomExists())
    return {};
  return anomalous_records(reflection_data.GetInfo(), reflection_data.GetIsigIAnom());
}
