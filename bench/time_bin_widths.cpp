// Time of one analysis run (BinSummaries on a file) per bin width, for the cost
// of narrow bins: the number of bins and the seconds, one line per width.
//   time_bin_widths FILE.mtz WIDTH...
// Build it against two versions of the library and run them side by side.
#include <chrono>
#include <cstdlib>  // for std::strtod
#include <iostream>
#include <sstream>

#include "analysis/bin_summaries.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: time_bin_widths FILE.mtz WIDTH...\n";
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    // The reader's progress lines would be timed along with the run.
    std::ostringstream sink;
    std::streambuf* const out = std::cout.rdbuf(sink.rdbuf());
    const auto start = std::chrono::steady_clock::now();
    const hoarscan::BinSummaries summaries(argv[1], std::strtod(argv[i], nullptr));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::cout.rdbuf(out);
    std::cout << argv[i] << "\tbins " << summaries.NoBins() << "\t" << took.count() << " s"
              << std::endl;
  }
  return 0;
}
