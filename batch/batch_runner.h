// Many files analysed in parallel by a pool of worker processes, so a
// file that crashes or hangs the reading library costs that file only.
#ifndef KESTRIN_BATCH_BATCH_RUNNER_H
#define KESTRIN_BATCH_BATCH_RUNNER_H

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "facade/analyse_file.h"

namespace hoarscan {

// The address space each worker may take: far more than any real file needs
// (docs/robustness.md gives the figures), so that only a file that would take
// the machine's memory is stopped, and costs its own row.
constexpr unsigned long long kDefaultWorkerMemory = 8ULL << 30;

struct BatchOptions {
  unsigned jobs = 0;  // workers at once; 0 = the cores, fewer if the open-file limit says so
  unsigned long long worker_memory = kDefaultWorkerMemory;  // bytes; 0 = no limit
  double timeout = 60;   // seconds per file before its worker is stopped
  ReportOptions report;  // for each file's analysis (its log is ignored)
  // Where the tables go: a file name, "-" for standard output, or empty for
  // none. Rows reach a file as soon as their file is done, and the file is put
  // in input order at the end; on standard output they come in input order.
  std::string summary_path = "-";
  std::string table_path;
  // Skip the files that already have a row in the summary file, keeping its
  // rows and those of the ring table for them.
  bool resume = false;
  // Folders, made when missing, for a report page and a JSON report per file
  // analysed (named by page_stems), empty for none; the pages' folder also
  // gets the survey page of all the inputs, kSurveyPageName.
  std::string html_dir, json_dir;
  // Progress lines; none when null. On a terminal one line is rewritten in
  // place, otherwise a plain line comes now and then.
  std::ostream* progress = nullptr;
  bool progress_on_terminal = false;
  // The analysis a worker runs; analyse_file when empty. Tests put in their own.
  std::function<IceReport(const std::string& path)> analyse;
};

struct BatchCounts {
  unsigned long files = 0;    // inputs, including those skipped
  unsigned long skipped = 0;  // already in the summary (resume)
  unsigned long ok = 0, failed = 0, timed_out = 0;
  // The signal (SIGINT, SIGTERM, SIGHUP or SIGPIPE) that stopped the batch, 0 if none.
  // The files in progress then get no row, and the tables keep the finished
  // rows in the order they finished; --resume goes on from there.
  int interrupted_by = 0;
};

// Analyses the files and writes their rows. While it runs, SIGINT, SIGTERM,
// SIGHUP and SIGPIPE stop the workers and end the batch early (the caller's handlers
// come back afterwards). Throws std::runtime_error when a
// table cannot be opened, resumed or written; a file that cannot be analysed
// only gets its row, with status "failed" or "timeout" and the reason.
BatchCounts run_batch(const std::vector<std::string>& files, const BatchOptions& options);

}  // namespace hoarscan

#endif
