// The one object a client program creates to analyse an MTZ file: it runs the
// ice-ring analysis, answers per-bin queries and hands out the reflection values.
#ifndef KESTRIN_FACADE_KESTRIN_H
#define KESTRIN_FACADE_KESTRIN_H

#include <string>
#include <vector>

#include "analysis/bin_summaries.h"
#include "reflections/reflection_data.h"
#include "reflections/reflection_values.h"  // for KestrinObservation

class Kestrin {
 public:
  // Reads the file once and runs the analysis on the data set kept here.
  // Throws std::runtime_error ("<path>: " and the reason) for a file that
  // cannot be read: one the check refuses (damaged, no MTZ file, no regular
  // file, names the CCP4 library or Clipper would misread) or one Clipper's
  // reader fails on. Nothing else leaves it: a missing file, a
  // centrosymmetric space group, a file without intensities or amplitudes and
  // a bin width that would make more than BinnedData::kMaxBins bins are
  // reported on the standard streams and leave an object without bins; a
  // width of 0, below 0 or NaN gives no bins.
  Kestrin(const std::string& filename, const double& bin_width);

  bool ISigIExists() const;
  bool ISigIAnomExists() const;
  bool FSigFExists() const;

  // Built-in ice-ring number (from 1) of the bin's mean 1/d^2, 0 outside every
  // ring. Both throw std::out_of_range for an index past the last bin.
  unsigned long IceRingID(unsigned long index) const;
  // The bin's row of the per-bin table, without a line end.
  std::string String(const unsigned long& index) const;

  // Reflection values in reflection-list order. Reflections whose value or
  // sigma is missing are left out; anomalous reflections give two records,
  // I(+) first, unless both halves are missing (a missing half stays NaN).
  std::vector<KestrinObservation> GetAmplitudeData() const;
  // Mean intensities, or the anomalous ones when the file has no mean.
  std::vector<KestrinObservation> GetIntensityData() const;
  std::vector<KestrinObservation> GetIntensityAnomData() const;

 private:
  hoarscan::BinSummaries bin_summaries;
  std::string mtz_filename;
  hoarscan::ReflectionData reflection_data;
};

#endif
