// The pipeline entry: any input read, checked, analysed and judged, every
// failure turned into one AnalysisError with the system's message (a bin width
// that cannot resolve the rings is the caller's error: std::invalid_argument).
#include "facade/analyse_file.h"

#include <sys/stat.h>  // for stat
#include <unistd.h>    // for access

#include <cerrno>
#include <utility>  // for std::move

#include "reflections/failure_message.h"
#include "reflections/reflection_input.h"
#include "report/ring_calls.h"
#include "util/file_utils.h"
#include "util/progress_log.h"

namespace hoarscan {

namespace {

std::string unmerged_message(const std::string& path) {
  return path +
         ": unmerged reflection file (BATCH and M/ISYM columns, as integration programs "
         "write them); the report needs merged data: scale and merge it first, e.g. with "
         "AIMLESS (CCP4) or dials.scale and dials.merge, or average observations that are "
         "already scaled with 'gemmi merge " + path + " merged.mtz'";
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

const char* kestrin_version() { return KESTRIN_VERSION; }

void analyse_file(const std::string& path, const ReportOptions& options,
                  FileAnalysis& analysis) {
  check_bin_width(options.bin_width);
  const ScopedProgressLog log(options.log);
  try {
    check_file_exists_safe(path);
    const std::string block = import_reflection_file(analysis.data, path);
    if (analysis.data.Unmerged())
      throw AnalysisError(unmerged_message(path));
    analysis.summaries.Run(analysis.data, options.bin_width);
    analysis.report = make_report(path, analysis.data, analysis.summaries);
    analysis.report.version = kestrin_version();
    analysis.report.data.block = block;
  } catch (const AnalysisError&) {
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
