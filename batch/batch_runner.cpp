// The batch: files handed one at a time to a pool of long-lived worker
// processes (batch/worker_pool.h), whose answers become rows of the tables as
// they come. A worker that crashes or is stopped at the time limit costs its
// file only: that file gets a row saying so.
#include "batch/batch_runner.h"

#include <dirent.h>  // for opendir, to count open descriptors
#include <fcntl.h>   // for open
#include <signal.h>
#include <sys/file.h>      // for flock
#include <sys/resource.h>  // for getrlimit
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>   // for std::snprintf
#include <cstdlib>  // for mkdtemp, std::getenv
#include <cstring>  // for std::strerror
#include <ctime>    // for std::time
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <new>  // for std::bad_alloc
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>  // for std::pair

#include "batch/batch_progress.h"
#include "batch/batch_survey.h"
#include "batch/result_tables.h"
#include "batch/table_file.h"
#include "batch/worker_pool.h"
#include "reflections/failure_message.h"
#include "report/report_html.h"
#include "report/report_writers.h"
#include "report/survey_html.h"
#include "util/atomic_file.h"
#include "util/available_cores.h"
#include "util/standard_streams.h"
#include "util/write_target.h"

namespace hoarscan {

namespace {

// SIGPIPE among them: `| head` ends the batch as it would end a plain
// program, but the batch cleans up first.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr const char* kTempPrefix = "kestrin-batch-";
// A folder younger than this is not taken for a stale one even when no batch
// holds it: its batch may be about to lock it.
constexpr double kStaleAfterSeconds = 60;
// Descriptors the batch keeps for itself beyond the workers': the tables, the
// lists and files it reads.
constexpr long kReservedDescriptors = 16;

// The number of files a worker analyses before a fresh one takes its place:
// whatever a file leaves behind in the reading libraries or the heap is gone
// after that many, at the cost of one fork in so many files.
constexpr unsigned long kFilesPerWorker = 100;

volatile sig_atomic_t stop_signal = 0;

void note_stop(int signal_number) { stop_signal = signal_number; }

// For the batch's lifetime: a stop signal (Ctrl-C, a scheduler's time limit)
// only sets a flag, so the batch can stop its workers and give no row for the
// files they had not finished, instead of rows that say they failed.
class StopSignals {
 public:
  StopSignals() {
    stop_signal = 0;
    struct sigaction action {};
    action.sa_handler = note_stop;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
      sigaction(kStopSignals[i], &action, &previous[i]);
  }
  ~StopSignals() {
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
      sigaction(kStopSignals[i], &previous[i], nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction previous[std::size(kStopSignals)];
};

// Removes the workers' folders that batches killed with SIGKILL left behind:
// those of this user that no running batch holds locked. A lock, not a
// process id, says whether a batch is alive, as ids are not unique across
// containers sharing a /tmp.
void remove_stale_temp_dirs(const std::string& base) {
  std::error_code error;
  std::filesystem::directory_iterator entries(base, error), end;
  for (; !error && entries != end; entries.increment(error)) {
    const std::string name = entries->path().filename().string();
    if (name.compare(0, std::strlen(kTempPrefix), kTempPrefix) != 0)
      continue;
    const std::string path = entries->path().string();
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
      continue;
    struct stat status;
    const bool stale =
        fstat(fd, &status) == 0 && status.st_uid == getuid() &&
        std::difftime(std::time(nullptr), status.st_mtime) > kStaleAfterSeconds &&
        flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (stale) {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
    close(fd);
  }
}

// A private folder for the workers' temporary files (converted mmCIF files),
// removed with everything in it when the batch ends, also through a stop
// signal; a batch killed outright leaves it locked by no one, and the next
// batch removes it.
class WorkerTempDir {
 public:
  WorkerTempDir() {
    const char* folder = std::getenv("TMPDIR");
    const std::string base = folder && *folder ? folder : "/tmp";
    remove_stale_temp_dirs(base);
    std::string pattern = base + "/" + kTempPrefix + "XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot create a temporary folder for the workers: " +
                               std::string(std::strerror(errno)));
    path = pattern;
    lock_fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock_fd >= 0)
      flock(lock_fd, LOCK_EX | LOCK_NB);
  }
  ~WorkerTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
    if (lock_fd >= 0)
      close(lock_fd);
  }
  WorkerTempDir(const WorkerTempDir&) = delete;
  WorkerTempDir& operator=(const WorkerTempDir&) = delete;
  std::string path;

 private:
  int lock_fd = -1;
};

long open_descriptors() {
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr)
    return 3;
  long count = 0;
  while (readdir(folder) != nullptr)
    ++count;
  closedir(folder);
  return count - 3;  // ".", ".." and the folder's own
}

// As many workers as the open-file limit leaves room for, at most `wanted`:
// each holds two descriptors in the batch, and four while it starts.
unsigned workers_within_open_files(unsigned wanted, unsigned long long& limit_out) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return wanted;
  limit_out = limit.rlim_cur;
  const long spare =
      static_cast<long>(limit.rlim_cur) - open_descriptors() - kReservedDescriptors - 2;
  const long room = std::max(1L, spare / 2);
  return static_cast<unsigned>(std::min<long>(wanted, room));
}

struct Outcome {
  RowStatus status = RowStatus::kFailed;
  std::string fields;  // Verdict to ResLimit
  std::string message;
  std::string rows;  // of the ring table
};

// Where a file's page and JSON report go; empty paths for none.
struct FileOutputs {
  std::string html, json;
};

// What a worker answers for one file: "ok", the summary fields and the ring
// rows, or "failed" and the message, each part on lines of its own. A page
// that cannot be written fails the file: its row must not claim a page.
std::string analyse_request(const BatchOptions& options, const ReportOptions& report_options,
                            const std::string& path, const FileOutputs& outputs) {
  try {
    const IceReport report =
        options.analyse ? options.analyse(path) : analyse_file(path, report_options);
    if (!outputs.html.empty())
      write_file_atomically(outputs.html, report_html(report));
    if (!outputs.json.empty())
      write_file_atomically(outputs.json, report_json_writer(report));
    return "ok\n" + summary_fields(report) + '\n' + ring_table_rows(report);
  } catch (const std::bad_alloc&) {
    note_out_of_memory();
    return "failed\n" + current_failure_message();
  } catch (...) {
    return "failed\n" + current_failure_message();
  }
}

// A failure of a worker short of memory names the limit and the option that
// raises it, as the size caps do; how a death came about is kept after it.
std::string out_of_memory_message(unsigned long long limit, const FinishedRequest& request) {
  char gib[32];
  std::snprintf(gib, sizeof gib, "%.3g", static_cast<double>(limit) / (1ULL << 30));
  std::string message = std::string("out of memory under --worker-memory ") + gib +
                        " GiB, the address space a worker may take; raise --worker-memory "
                        "(0: no limit)";
  if (request.end == RequestEnd::kWorkerDied)
    message += "; " + request.message;
  return message;
}

Outcome outcome_of(const FinishedRequest& request, unsigned long long memory_limit) {
  const bool short_of_memory = request.out_of_memory && memory_limit > 0;
  switch (request.end) {
    case RequestEnd::kTimedOut:
      return {RowStatus::kTimeout, empty_summary_fields(), request.message, ""};
    case RequestEnd::kWorkerDied:
      return {
          RowStatus::kFailed, empty_summary_fields(),
          short_of_memory ? out_of_memory_message(memory_limit, request) : request.message,
          ""};
    case RequestEnd::kAnswered:
      break;
  }
  const std::string& answer = request.answer;
  const std::size_t status_end = answer.find('\n');
  const std::string status = answer.substr(0, status_end);
  if (status == "failed" && status_end != std::string::npos)
    return {RowStatus::kFailed, empty_summary_fields(),
            short_of_memory ? out_of_memory_message(memory_limit, request)
                            : answer.substr(status_end + 1),
            ""};
  const std::size_t fields_end =
      status_end == std::string::npos ? std::string::npos : answer.find('\n', status_end + 1);
  if (status == "ok" && fields_end != std::string::npos)
    return {RowStatus::kOk, answer.substr(status_end + 1, fields_end - status_end - 1), "",
            answer.substr(fields_end + 1)};
  return {RowStatus::kFailed, empty_summary_fields(), "the worker sent no result", ""};
}

// Rows for standard output, held back until every earlier file has its own.
class OrderedOutput {
 public:
  explicit OrderedOutput(std::ostream& out) : out_(out) {}
  void Add(std::size_t index, std::string rows) {
    pending_.emplace(index, std::move(rows));
    for (auto next = pending_.begin(); next != pending_.end() && next->first == emitted_;
         next = pending_.erase(next), ++emitted_)
      out_ << next->second;
    out_.flush();
  }

 private:
  std::ostream& out_;
  std::map<std::size_t, std::string> pending_;
  std::size_t emitted_ = 0;
};

// The batch's two tables, each in a file, on standard output or not at all.
class BatchTables {
 public:
  explicit BatchTables(const BatchOptions& options) {
    // Both files locked before either is touched: a table another batch
    // holds refuses the run with the other table as it was.
    if (!options.summary_path.empty() && options.summary_path != "-")
      summary_file = std::make_unique<TableFile>(options.summary_path, kSummaryHeader);
    if (!options.table_path.empty() && options.table_path != "-")
      table_file = std::make_unique<TableFile>(options.table_path, kRingTableHeader);
    if (options.summary_path == "-") {
      std::cout << kSummaryHeader << std::flush;
      summary_out = std::make_unique<OrderedOutput>(std::cout);
    } else if (summary_file) {
      summary_file->Start(options.resume, [](const std::string&) { return true; });
      for (const std::string& file : summary_file->Files())
        done.insert(file);
    }
    if (options.table_path == "-") {
      std::cout << kRingTableHeader << std::flush;
      table_out = std::make_unique<OrderedOutput>(std::cout);
    } else if (table_file) {
      table_file->Start(options.resume,
                        [this](const std::string& file) { return done.count(file) > 0; });
    }
  }

  // Whether a resumed summary holds the file (by its File column).
  bool Done(const std::string& key) const { return done.count(key) > 0; }

  // `order` counts the files run, in input order, for standard output.
  void Add(const std::string& key, std::size_t order, const std::string& summary_row,
           const std::string& ring_rows) {
    // The ring rows go first: a file counts as done once its summary row is
    // written, and a resume drops ring rows of files without one.
    if (table_file)
      table_file->Append(key, ring_rows);
    if (table_out)
      table_out->Add(order, ring_rows);
    if (summary_file)
      summary_file->Append(key, summary_row);
    if (summary_out)
      summary_out->Add(order, summary_row);
  }

  void Finish(const std::vector<std::string>& keys) {
    if (summary_file)
      summary_file->Finish(keys);
    if (table_file)
      table_file->Finish(keys);
  }

 private:
  std::unique_ptr<TableFile> summary_file, table_file;
  std::unique_ptr<OrderedOutput> summary_out, table_out;
  std::unordered_set<std::string> done;
};

void count(BatchCounts& counts, RowStatus status) {
  switch (status) {
    case RowStatus::kOk:
      ++counts.ok;
      return;
    case RowStatus::kTimeout:
      ++counts.timed_out;
      return;
    case RowStatus::kFailed:
      ++counts.failed;
      return;
  }
}

// A folder for the batch's pages or JSON reports, made when missing.
void make_output_folder(const std::string& path, const char* what) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (!std::filesystem::is_directory(path))
    throw std::runtime_error(path + ": cannot be made a folder for the " + what +
                             (error ? ": " + error.message() : std::string()));
}

// The survey of every input: the finished files, the skipped ones (whose page
// an earlier run may have left), and after a stop the ones never run.
void write_survey(const BatchOptions& options, const std::vector<std::string>& inputs,
                  const std::vector<std::string>& stems, std::vector<SurveyEntry> entries,
                  const std::vector<bool>& finished, const std::vector<bool>& skipped) {
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (finished[i])
      continue;
    entries[i].file = inputs[i];
    if (skipped[i]) {
      entries[i].status = "skipped";
      entries[i].message = "in the summary of an earlier run (--resume)";
      const std::string page = stems[i] + ".html";
      if (std::filesystem::is_regular_file(options.html_dir + "/" + page))
        entries[i].page = page;
    } else {
      entries[i].status = "not run";
      entries[i].message = "the batch was stopped before this file";
    }
  }
  write_file_atomically(options.html_dir + "/" + kSurveyPageName,
                        survey_html(entries, kestrin_version()));
}

// A table named like one of the inputs (`--summary "$f"`) would be emptied
// before that file is read: the user's data lost for a failed row.
void refuse_tables_over_inputs(const std::vector<std::string>& inputs,
                               const BatchOptions& options) {
  for (const auto& [option, path] : {std::pair{"--summary", &options.summary_path},
                                     std::pair{"--table", &options.table_path}}) {
    if (path->empty() || *path == "-")
      continue;
    struct stat table;
    if (stat(path->c_str(), &table) != 0 || !S_ISREG(table.st_mode))
      continue;
    for (const std::string& input : inputs) {
      struct stat file;
      if (stat(input.c_str(), &file) == 0 && file.st_dev == table.st_dev &&
          file.st_ino == table.st_ino)
        throw std::invalid_argument(std::string(option) + " names an input, " + input +
                                    ", which the table would write over");
    }
  }
}

}  // namespace

BatchCounts run_batch(const std::vector<std::string>& files, const BatchOptions& options) {
  // Workers inherit them; a table must not take the number progress goes to.
  open_missing_standard_streams();
  if (options.summary_path == "-" && options.table_path == "-")
    throw std::invalid_argument("the summary and the ring table cannot both go to stdout");
  if (options.resume && (options.summary_path.empty() || options.summary_path == "-"))
    throw std::invalid_argument("resuming needs the summary in a file");
  if (!options.summary_path.empty() && !options.table_path.empty() &&
      same_output(options.summary_path, options.table_path))
    throw std::invalid_argument(
        "the summary and the ring table cannot go to the same file (" + options.table_path +
        ")");

  std::vector<std::string> keys;  // the File column of each input
  std::unordered_set<std::string> seen;
  std::vector<std::string> inputs;
  for (const std::string& file : files)
    if (seen.insert(tsv_field(file)).second) {
      inputs.push_back(file);
      keys.push_back(tsv_field(file));
    }
  refuse_tables_over_inputs(inputs, options);

  // Every output place is made or refused before the first file is analysed.
  std::vector<std::string> stems;
  std::unordered_map<std::string, FileOutputs> outputs;
  if (!options.html_dir.empty() || !options.json_dir.empty()) {
    if (!options.html_dir.empty())
      make_output_folder(options.html_dir, "pages");
    if (!options.json_dir.empty())
      make_output_folder(options.json_dir, "JSON reports");
    stems = page_stems(inputs);
    for (std::size_t i = 0; i < inputs.size(); ++i)
      outputs[inputs[i]] = {
          options.html_dir.empty() ? "" : options.html_dir + "/" + stems[i] + ".html",
          options.json_dir.empty() ? "" : options.json_dir + "/" + stems[i] + ".json"};
  }

  // Before the tables' headers: a closed pipe then already ends the batch
  // through its handler.
  const StopSignals stop_signals;
  const WorkerTempDir temp_dir;
  BatchTables tables(options);
  BatchCounts counts;
  counts.files = inputs.size();
  std::vector<std::size_t> to_run;
  for (std::size_t i = 0; i < inputs.size(); ++i)
    if (!tables.Done(keys[i]))
      to_run.push_back(i);
  counts.skipped = inputs.size() - to_run.size();

  BatchProgress progress(options.progress, options.progress_on_terminal, to_run.size());
  WorkerPoolOptions pool_options;
  const unsigned wanted = options.jobs > 0 ? options.jobs : available_cores();
  unsigned long long open_file_limit = 0;
  pool_options.size = workers_within_open_files(wanted, open_file_limit);
  if (pool_options.size < wanted && options.progress != nullptr)
    *options.progress << "hoarscan-report: " << wanted
                      << " workers need more open files than the limit of " << open_file_limit
                      << " allows (ulimit -n); running " << pool_options.size << std::endl;
  pool_options.memory_limit = options.worker_memory;
  pool_options.timeout = options.timeout;
  pool_options.requests_per_worker = kFilesPerWorker;
  pool_options.temp_dir = temp_dir.path;
  pool_options.default_signals.assign(std::begin(kStopSignals), std::end(kStopSignals));
  ReportOptions report_options = options.report;
  report_options.log = nullptr;
  // The workers share the cores already.
  report_options.range_threads = 1;
  // Workers are stopped and reaped when the pool goes, early (a signal, a
  // table that cannot be written) or not.
  // The workers are forked from here on, with the output names in their copy.
  WorkerPool pool(
      pool_options, [&options, &report_options, &outputs](const std::string& path) {
        const auto place = outputs.find(path);
        return analyse_request(options, report_options, path,
                               place == outputs.end() ? FileOutputs{} : place->second);
      });
  std::vector<SurveyEntry> entries(options.html_dir.empty() ? 0 : inputs.size());
  std::vector<bool> finished_files(inputs.size(), false), skipped_files(inputs.size(), true);
  for (const std::size_t index : to_run)
    skipped_files[index] = false;

  std::size_t next = 0;  // into to_run
  std::size_t finished = 0;
  const auto stopped = [] { return stop_signal != 0; };
  while (finished < to_run.size() && !stopped()) {
    while (next < to_run.size() && pool.Submit(next, inputs[to_run[next]]))
      ++next;
    for (const FinishedRequest& request :
         pool.Wait(BatchProgress::kTerminalRefreshSeconds, stopped)) {
      const Outcome outcome = outcome_of(request, pool_options.memory_limit);
      const std::size_t index = to_run[request.tag];
      tables.Add(keys[index], request.tag,
                 summary_row(inputs[index], outcome.status, outcome.fields, request.seconds,
                             outcome.message),
                 outcome.rows);
      count(counts, outcome.status);
      ++finished;
      finished_files[index] = true;
      if (!entries.empty()) {
        entries[index] = survey_entry(inputs[index], row_status_name(outcome.status),
                                      outcome.fields, outcome.rows, outcome.message);
        if (outcome.status == RowStatus::kOk)
          entries[index].page = stems[index] + ".html";
      }
    }
    progress.Update(counts);
  }

  if (stop_signal == 0)
    tables.Finish(keys);
  else
    counts.interrupted_by = stop_signal;
  if (!entries.empty())
    write_survey(options, inputs, stems, std::move(entries), finished_files, skipped_files);
  progress.Close(counts);
  return counts;
}

}  // namespace hoarscan
