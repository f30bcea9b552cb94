// Command-line entry: hoarscan mtz-filename [output-directory]
// Runs the analysis on one MTZ file and prints the ice-ring summary table.
// Exit status: 0 when the analysis ran and the table was printed, 2 after a
// usage error, 1 after any other reported failure (a table that could not be
// written included). -h, --help and --version are recognised only as the sole
// argument; every other list keeps its meaning.
#include <malloc.h>  // for mallopt

#include <iostream>
#include <string>
#include <vector>

#include "analysis/bin_summaries.h"
#include "driver/exit_status.h"
#include "facade/analyse_file.h"  // for kestrin_version
#include "reflections/failure_message.h"
#include "util/file_utils.h"
#include "util/standard_streams.h"

namespace {

using hoarscan::kExitFailure;
using hoarscan::kExitSuccess;
using hoarscan::kExitUsageError;

constexpr double kBinWidth = 0.001;  // in 1/d, A^-1

constexpr const char* kHelp =
    "Usage: hoarscan mtz-filename [output-directory]\n"
    "   or: hoarscan -h | --help | --version\n"
    "\n"
    "Scores the resolution bins of a merged MTZ file that lie in ice rings against\n"
    "their ice-free neighbours and prints one tab-separated row per run of ice-ring\n"
    "bins, after the reader's banner and progress lines.\n"
    "\n"
    "  mtz-filename      merged MTZ file: mean intensities, else anomalous pairs,\n"
    "                    else amplitudes are analysed\n"
    "  output-directory  created when missing; nothing is written into it\n"
    "                    (default: the working directory)\n"
    "\n"
    "Exit status: 0 table printed, 1 failure (on standard error), 2 usage error.\n"
    "hoarscan-report gives a call on each ring, the verdict and the ranges to\n"
    "exclude.\n";

}  // namespace

int main(int argc, char** argv) {
  hoarscan::open_missing_standard_streams();
  // Blocks of up to 4 MiB (a typical file's reading buffers and observation
  // list) come from the heap, so that the list reuses what the reader freed
  // instead of fresh pages faulted in one at a time (a tenth to a quarter of
  // the run's page faults). Larger ones are still mapped apart: kept in the
  // heap, those of millions of reflections would raise the peak memory.
  constexpr int kMmapThreshold = 4 << 20;
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::cout << kHelp << std::flush;
    return std::cout ? kExitSuccess : kExitFailure;
  }
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::cout << "hoarscan " << hoarscan::kestrin_version() << std::endl;
    return std::cout ? kExitSuccess : kExitFailure;
  }
  int status = kExitFailure;
  try {
    if (argc != 2 && argc != 3) {
      status = kExitUsageError;
      throw std::string("Usage: hoarscan mtz-filename [output-directory]");
    }
    const std::string mtz_filename = argv[1];
    // Only created: nothing of the run is written there.
    const std::string output_directory = argc == 3 ? argv[2] : ".";
    hoarscan::create_directory(output_directory);
    hoarscan::check_file_exists_safe(mtz_filename);

    // The analysis reports its own failures on standard error and still
    // yields a collection, whose table is printed all the same.
    const hoarscan::BinSummaries summaries(mtz_filename, kBinWidth);
    const std::vector<std::string> rows = summaries.IceRingSummary();
    // The header, the rows and the failure lines are interface: scripts read them.
    std::cout << "IceringID\tScoreLowest\tScoreHighest\tNObsLowest\tNObsHighest"
                 "\tCellVolume\tResLimit\tNonIceScoreIQR"
              << std::endl;
    for (const std::string& row : rows)
      std::cout << row << std::endl;
    // A table that never reached its reader (a full disk, a closed pipe) is a
    // failure like any other.
    std::cout.flush();
    if (!std::cout)
      throw std::string("the table could not be written to standard output");
    status = summaries.RunCompleted() ? kExitSuccess : kExitFailure;
  } catch (...) {
    std::cerr << hoarscan::current_failure_line() << std::endl;
  }
  return status;
}
