// The pipeline entry: any input read, checked, analysed and judged, every
// failure turned into one AnalysisError with the system's message (a bin width
// that cannot resolve the rings is the caller's error: std::invalid_argument).
#include "facade/analyse_file.h"

#include <zlib.h>

#include <sys/stat.h>  // for stat
#include <unistd.h>    // for access

#include <algorithm>  // for std::min, std::transform
#include <cctype>     // for std::tolower
#include <cerrno>
#include <cstring>  // for std::strerror
#include <filesystem>
#include <future>   // for std::async
#include <utility>  // for std::move

#include "reflections/failure_message.h"
#include "reflections/reflection_input.h"
#include "reflections/unmerged_data.h"
#include "reflections/xds_file.h"
#include "report/ring_calls.h"
#include "util/available_cores.h"
#include "util/file_utils.h"
#include "util/interruption.h"
#include "util/progress_log.h"

namespace hoarscan {

namespace {

// XDS names its reflection files *.HKL. One that opens but is neither XDS (first
// byte '!') nor MTZ would otherwise be refused as "not an MTZ file", naming a
// format its owner never meant.
bool misnamed_as_xds(const std::string& path) {
  std::string name = std::filesystem::path(path).filename().string();
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto ends_with = [&name](const std::string& tail) {
    return name.size() >= tail.size() &&
           name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
  };
  if (!ends_with(".hkl") && !ends_with(".hkl.gz"))
    return false;
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr)
    return false;  // the reader names why it cannot be opened
  char stamp[4] = {};
  const int got = gzread(file, stamp, sizeof stamp);
  gzclose(file);
  return got != 4 || std::string(stamp, 4) != "MTZ ";
}

ImageRangeReport range_report(const std::string& path, const ImageRange& range,
                              ReflectionData& data, double bin_width, const IceRings& rings) {
  ImageRangeReport result;
  result.first_image = range.first_image;
  result.last_image = range.last_image;
  result.observations = range.observations;
  try {
    BinSummaries summaries;
    summaries.Run(data, bin_width, rings);
    const IceReport report = make_report(path, data, summaries, rings, true);
    result.reflections = report.data.reflections;
    result.verdict = report.verdict;
    result.ice_rings = report.ice_rings;
    result.possible_rings = report.possible_rings;
    result.rings = report.rings;
    result.analysed = true;
  } catch (...) {
    // A range too thin to analyse is reported as such; the sweep's verdict stands.
    result.failure = current_failure_message();
  }
  return result;
}

void analyse_unmerged(const std::string& path, const ReportOptions& options,
                      const IceRings& rings, FileAnalysis& analysis) {
  // The observations are read from the intensity columns gemmi takes; a choice
  // of columns must not be dropped without a word.
  const ColumnChoice& choice = options.columns;
  if (!choice.labels.empty() || !choice.dataset.empty() || !choice.block.empty())
    throw AnalysisError(path +
                        ": unmerged observations are read as gemmi reads them; "
                        "labels, a dataset or a block are chosen in merged files only");
  UnmergedData unmerged(path, options.max_uncompressed);
  unmerged.SetAnomalousPairs(options.anomalous_pairs);
  const std::vector<ImageRange> ranges =
      options.images_per_range > 0 ? unmerged.RangesOfImages(options.images_per_range)
                                   : unmerged.RangesOfEqualObservations(options.image_ranges);
  std::vector<ImageRangeReport> range_reports(ranges.size());
  // Past four threads the wall time hardly falls (the sweep's sort comes
  // first, on one thread), while each thread adds CPU time and memory: its
  // own heap, and one more range's data set alive at a time. Below that, a
  // thread for each 4 million observations: on fewer, a second thread saves
  // less than a tenth of a second of wall time and costs more CPU time than
  // it saves (docs/performance.md).
  constexpr unsigned kMaxRangeThreads = 4;
  constexpr unsigned long kObservationsPerRangeThread = 4000000;
  const unsigned by_size = static_cast<unsigned>(std::min<unsigned long>(
      kMaxRangeThreads, 1 + unmerged.Observations() / kObservationsPerRangeThread));
  const unsigned threads = options.range_threads > 0 ? options.range_threads
                                                     : std::min(available_cores(), by_size);
  unmerged.MergeSweepAndRanges(
      analysis.data,
      [&](ReflectionData& data) { analysis.summaries.Run(data, options.bin_width, rings); },
      ranges,
      [&](std::size_t i, ReflectionData& range_data) {
        // The caller's log would get ten runs' lines interleaved.
        const ScopedProgressLog quiet(nullptr);
        range_reports[i] =
            range_report(path, ranges[i], range_data, options.bin_width, rings);
      },
      threads);
  IceReport& report = analysis.report;
  report = make_report(path, analysis.data, analysis.summaries, rings);
  report.ring_table = options.rings_path;
  report.version = kestrin_version();
  DataDescription& data = report.data;
  data.source_format = unmerged.SourceFormat();
  data.source_observations = unmerged.ObservationsRead();
  data.left_out_observations = unmerged.ObservationsLeftOut();
  data.images = unmerged.Images();
  report.image_ranges = std::move(range_reports);
  report.exclude_images = image_exclusions(report.image_ranges);
}

// Asked of the system only after a failure, so a file that vanished or lost
// its permissions meanwhile is named for what it is now.
int missing_or_unreadable(const std::string& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0)
    return errno == ENOENT || errno == ENOTDIR ? ENOENT : 0;
  if (::access(path.c_str(), R_OK) != 0 && errno == EACCES)
    return EACCES;
  return 0;
}

}  // namespace

IceRings read_ring_file(const std::string& path) {
  IceRings rings;
  // Named as a missing or unreadable input is, so that callers (Python's
  // FileNotFoundError) tell them apart the same way; the table's own reader
  // would take an unreadable file or a folder for an empty table.
  const int missing = missing_or_unreadable(path);
  try {
    check_file_exists_safe(path);
  } catch (...) {
    throw AnalysisError("ring file: " + current_failure_message(), missing, path);
  }
  if (missing == EACCES)
    throw AnalysisError("ring file: " + path + ": " + std::strerror(EACCES), EACCES, path);
  if (std::filesystem::is_directory(path))
    throw AnalysisError("ring file: " + path + ": a folder, not a file");
  try {
    rings.Import(path);
  } catch (const std::string& message) {
    throw AnalysisError(path + ": " + message +
                        " (each line: two numbers in 1/d^2, low below high)");
  } catch (...) {
    throw AnalysisError(current_failure_message());
  }
  // The analysis reads an unreadable file as an empty table; a user's table
  // that holds nothing is a mistake to name, not a file without rings.
  if (rings.Ranges().empty())
    throw AnalysisError(path + ": no ring ranges in the ring file");
  return rings;
}

const char* kestrin_version() { return KESTRIN_VERSION; }

void analyse_file(const std::string& path, const ReportOptions& options,
                  FileAnalysis& analysis) {
  // Reading the ring file throws nothing but AnalysisError.
  const IceRings rings =
      options.rings_path.empty() ? built_in_ice_rings() : read_ring_file(options.rings_path);
  check_bin_width(options.bin_width, rings.Ranges());
  const ScopedProgressLog log(options.log);
  try {
    check_file_exists_safe(path);
    if (looks_like_xds_file(path) || is_unmerged_mtz_file(path)) {
      analyse_unmerged(path, options, rings, analysis);
      return;
    }
    if (misnamed_as_xds(path))
      throw AnalysisError(path +
                          ": not an XDS file (its first line does not start with '!')");
    const std::string block = import_reflection_file(
        analysis.data, path, options.max_uncompressed, options.columns);
    if (analysis.data.Unmerged()) {
      // Seen only after unpacking (.mtz.gz): read again as observations.
      analyse_unmerged(path, options, rings, analysis);
      return;
    }
    check_interruption();
    analysis.summaries.Run(analysis.data, options.bin_width, rings);
    check_interruption();
    analysis.report = make_report(path, analysis.data, analysis.summaries, rings);
    analysis.report.ring_table = options.rings_path;
    analysis.report.version = kestrin_version();
    analysis.report.data.block = block;
    analysis.report.data.source_format = block.empty() ? "MTZ" : "mmCIF";
  } catch (const AnalysisError&) {
    throw;
  } catch (const Interrupted&) {
    throw;
  } catch (...) {
    throw AnalysisError(current_failure_message(), missing_or_unreadable(path));
  }
}

IceReport analyse_file(const std::string& path, const ReportOptions& options) {
  FileAnalysis analysis;
  analyse_file(path, options, analysis);
  return std::move(analysis.report);
}

}  // namespace hoarscan
