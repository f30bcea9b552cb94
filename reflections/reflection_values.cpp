// The measured values of a data set as flat records.
#include "reflections/reflection_values.h"

namespace hoarscan {

namespace {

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

std::vector<KestrinObservation> amplitude_values(const ReflectionData& data) {
  if (!data.FSigFExists())
    return {};
  return mean_records(data.GetInfo(), data.GetFsigF());
}

std::vector<KestrinObservation> intensity_values(const ReflectionData& data) {
  if (data.ISigIExists())
    return mean_records(data.GetInfo(), data.GetIsigI());
  return anomalous_values(data);
}

std::vector<KestrinObservation> anomalous_values(const ReflectionData& data) {
  if (!data.ISigIAnomExists())
    return {};
  return anomalous_records(data.GetInfo(), data.GetIsigIAnom());
}

}  // namespace hoarscan
