// Lists the resolution bins of an MTZ file that lie in ice rings: the ring
// number and the bin's row of the per-bin table, one bin per line.
// Usage: list_ice_ring_bins mtz-file [bin-width]   (bin width in 1/A, 0.001)
#include <cstdlib>  // for std::strtod
#include <exception>
#include <iostream>
#include <memory>     // for std::unique_ptr
#include <stdexcept>  // for std::out_of_range
#include <string>

#include <facade/kestrin.h>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: " << argv[0] << " mtz-file [bin-width]\n";
    return 1;
  }
  const double bin_width = argc == 3 ? std::strtod(argv[2], nullptr) : 0.001;

  // Reads the file and runs the analysis; it prints its own progress lines.
  // A file that cannot be read at all is refused with std::runtime_error.
  std::unique_ptr<const Kestrin> analysis;
  try {
    analysis = std::make_unique<const Kestrin>(argv[1], bin_width);
  } catch (const std::exception& e) {
    std::cerr << argv[0] << ": " << e.what() << '\n';
    return 1;
  }
  const Kestrin& kestrin = *analysis;

  std::cout << "ice_ring\tsize\tstart\tend\tires_squared\tweakest\tstrongest\tmean"
               "\tvar\tstd_mean\test_std_mean\tscore\toutlier_in_ice_ring\n";
  // The facade does not tell how many bins it holds: a bin index past the last
  // one throws std::out_of_range, which ends the walk.
  for (unsigned long bin = 0;; ++bin) {
    unsigned long ring;
    try {
      ring = kestrin.IceRingID(bin);
    } catch (const std::out_of_range&) {
      break;
    }
    if (ring != 0)
      std::cout << ring << '\t' << kestrin.String(bin) << '\n';
  }
  return 0;
}
