// The measured values of a data set as flat records, in reflection-list order:
// what the facade hands its clients and the Python module turns into arrays.
#ifndef KESTRIN_REFLECTIONS_REFLECTION_VALUES_H
#define KESTRIN_REFLECTIONS_REFLECTION_VALUES_H

#include <vector>

#include "reflections/reflection_data.h"

// One measured value with its uncertainty and the reflection's 1/d^2 (A^-2).
struct KestrinObservation {
  double obs;
  double sigma;
  double ires_squared;
};

namespace hoarscan {

// Reflections whose value or sigma is missing are left out; anomalous
// reflections give two records, I(+) first, unless both halves are missing (a
// missing half stays NaN). Each is empty when the data set lacks the kind.
std::vector<KestrinObservation> amplitude_values(const ReflectionData& data);
// Mean intensities, or the anomalous ones when the file has no mean.
std::vector<KestrinObservation> intensity_values(const ReflectionData& data);
std::vector<KestrinObservation> anomalous_values(const ReflectionData& data);

}  // namespace hoarscan

#endif
