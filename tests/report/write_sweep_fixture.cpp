// Writes the page test's unmerged sweep with ice on images 61 to 80 only, so
// that its page shows the calls by image range and both ways to exclude them.
#include <exception>
#include <iostream>

#include "iced_sweep.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "Usage: write_sweep_fixture MERGED.mtz OUT.mtz\n";
    return 2;
  }
  try {
    mtzfixture::write_iced_sweep(argv[1], argv[2], 61, 80, 2.0);
  } catch (const std::exception& e) {
    std::cerr << "write_sweep_fixture: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
