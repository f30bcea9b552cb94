// One measured value of a reflection, with its uncertainty and resolution, and
// the free functions the binning reads and sorts observations with.
#ifndef KESTRIN_ANALYSIS_OBSERVATION_H
#define KESTRIN_ANALYSIS_OBSERVATION_H

#include <ostream>

namespace hoarscan {

struct Observation {
  double obs;           // merged intensity, I(+) or I(-), or amplitude
  double sigma;         // standard uncertainty of obs
  double ires_squared;  // 1/d^2 of the reflection, in A^-2
};

// Inline: the sorts of millions of observations call these.
inline double GetObs(const Observation& o) { return o.obs; }
inline double GetSigma(const Observation& o) { return o.sigma; }
inline double GetIResSquared(const Observation& o) { return o.ires_squared; }

// Strict less-than orderings; NaN on either side compares false.
inline bool CompareObservationsByResolution(const Observation& a, const Observation& b) {
  return a.ires_squared < b.ires_squared;
}
inline bool CompareObservationsByStrength(const Observation& a, const Observation& b) {
  return a.obs < b.obs;
}

// obs, sigma and ires_squared separated by tabs, in the stream's format but the
// classic locale, no line end.
std::ostream& operator<<(std::ostream& os, const Observation& o);

}  // namespace hoarscan

#endif
