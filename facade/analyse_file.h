// The pipeline entry: reads any input the library knows (MTZ, mmCIF, unmerged
// MTZ and XDS files merged on the fly),
// analyses it and draws the verdict. What hoarscan-report, the batch and the
// Python module call; the Kestrin class is the other face (facade/kestrin.h).
#ifndef KESTRIN_FACADE_ANALYSE_FILE_H
#define KESTRIN_FACADE_ANALYSE_FILE_H

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>

#include "analysis/bin_summaries.h"
#include "analysis/ice_rings.h"
#include "reflections/column_choice.h"
#include "reflections/gzip_input.h"  // for kDefaultMaxUncompressed
#include "reflections/reflection_data.h"
#include "report/ice_report.h"

namespace hoarscan {

// A failed analysis, with the system's own message.
class AnalysisError : public std::runtime_error {
 public:
  explicit AnalysisError(const std::string& message, int error_number = 0,
                         const std::string& path = "")
      : std::runtime_error(message), error_number_(error_number), path_(path) {}
  // ENOENT when there is no file at the path, EACCES when this process may
  // not read it, 0 for every other failure: what a caller that handles a
  // missing file apart (Python's FileNotFoundError) tells them by.
  int error_number() const { return error_number_; }
  // The file the error number is about when it is not the input (the ring
  // file); empty for the input itself.
  const std::string& path() const { return path_; }

 private:
  int error_number_ = 0;
  std::string path_;
};

struct ReportOptions {
  double bin_width = 0.001;  // 1/A
  // Columns, dataset and mmCIF block to read instead of the automatic choice.
  ColumnChoice columns;
  // A ring file whose ranges replace the built-in rings, for the analysis run
  // and the calls alike; empty for the built-in table.
  std::string rings_path;
  // Where the reader's banner and progress lines go; nowhere when null.
  std::ostream* log = nullptr;
  // Unmerged input is also analysed by image range: this many ranges of about
  // equal observation counts (0: none), or, when images_per_range is above 0,
  // ranges of that many images.
  int image_ranges = 10;
  int images_per_range = 0;
  // The most a compressed or mmCIF input may take as text, in bytes; 0 = no
  // limit. Far beyond real files: only a decompression bomb meets it.
  std::uint64_t max_uncompressed = kDefaultMaxUncompressed;
  // Image ranges analysed at once; 0: as many as the cores this process may
  // use, one and one more for each 4 million observations, 4 at most (a
  // batch's workers take one each).
  unsigned range_threads = 0;
  // Unmerged input: merge I(+) and I(-) apart and analyse the pairs (for data
  // where Friedel's law is off) instead of mean intensities.
  bool anomalous_pairs = false;
};

// Reads and analyses the file and draws the verdict. Throws AnalysisError
// with the system's message when the file cannot be read or analysed, and
// std::invalid_argument for a bin width check_bin_width refuses.
IceReport analyse_file(const std::string& path, const ReportOptions& options = {});

// A file's verdict with the data set and the summaries it was drawn from, for
// clients that want the reflection values or the summary runs beside it.
struct FileAnalysis {
  ReflectionData data;
  BinSummaries summaries;
  IceReport report;
};

// As analyse_file, keeping the data set and the summaries in `analysis`.
void analyse_file(const std::string& path, const ReportOptions& options,
                  FileAnalysis& analysis);

// The table of a ring file (one "low high" in 1/d^2 a line, '#' comments), read
// as the analysis reads its own. Throws AnalysisError naming the file when it
// cannot be read, holds a line that is no range, or holds no range at all.
IceRings read_ring_file(const std::string& path);

// The library's version, e.g. "1.0.0".
const char* kestrin_version();

}  // namespace hoarscan

#endif
