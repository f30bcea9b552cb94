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
                            " out of range (" + std::to_string(bins.NoBins()) + " bins)");
}

}  // namespace

Kestrin::Kestrin(const std::string& filename, const double& bin_width)
    : bin_summaries(), mtz_filename(filename), reflection_data(mtz_filename) {
  try {
    bin_summaries.init(mtz_filename, reflection_data, bin_width);
  } catch (const std::string& message) {
    // These two lines and the two below in GetIntensityAnomData are interface:
    // clients read them on standard output, so their words stay as they are.
    std::cout << "Problemo!  " << message << std::endl;
  } catch (...) {
    std::cout << "something else was caught... we wonder what...." << std::endl;
  }
}

bool Kestrin::ISigIExists() const { return reflection_data.ISigIExists(); }
bool Kestrin::ISigIAnomExists() const { return reflection_data.ISigIAnomExists(); }
bool Kestrin::FSigFExists() const { return reflection_data.FSigFExists(); }

unsigned long Kestrin::IceRingID(unsigned long index) const {
  check_bin_index(bin_summaries, index);
  // The ring of the bin's mean 1/d^2, whatever the run's mark on the bin says.
  return hoarscan::built_in_ice_rings().IceRingID(bin_summaries.GetBin(index).IResSquared());
}

std::string Kestrin::String(const unsigned long& index) const {
  check_bin_index(bin_summaries, index);
  return bin_summaries.GetBin(index).String();
}

std::vector<KestrinObservation> Kestrin::GetAmplitudeData() const {
  return hoarscan::amplitude_values(reflection_data);
}

std::vector<KestrinObservation> Kestrin::GetIntensityData() const {
  return hoarscan::intensity_values(reflection_data);
}

std::vector<KestrinObservation> Kestrin::GetIntensityAnomData() const {
  std::cout << (ISigIAnomExists() ? "------------ ISigIAnomExists! "
                                  : "------------ Failed to find ISigIAnom - boo! ")
            << std::endl;
  return hoarscan::anomalous_values(reflection_data);
}
