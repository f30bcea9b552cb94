// The batch's workers and tables, with a stand-in analysis that hangs,
// crashes, throws or sleeps on cue, so every path is deterministic.
#include "batch/batch_runner.h"

#include <gtest/gtest.h>

#include <fcntl.h>  // for open, utimensat
#include <signal.h>
#include <sys/file.h>      // for flock
#include <sys/prctl.h>     // for PR_SET_CHILD_SUBREAPER
#include <sys/resource.h>  // for setrlimit
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <new>  // for std::bad_alloc
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "batch/result_tables.h"
#include "file_bytes.h"
#include "temp_dir.h"
#include "text_lines.h"

namespace {

using hoarscan::BatchCounts;
using hoarscan::BatchOptions;
using hoarscan::IceReport;

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Two rings; the reflection count tells which file a row came from.
IceReport stand_in_report(const std::string& path) {
  IceReport report;
  report.file = path;
  report.verdict = hoarscan::Verdict::kIce;
  report.ice_rings = {2};
  report.data.kind = hoarscan::DataKind::kIntensities;
  report.data.labels = {"IMEAN", "SIGIMEAN"};
  report.data.reflections = path.size();
  report.resolution_limit = 1.5;
  for (int number : {1, 2}) {
    hoarscan::RingAssessment ring;
    ring.ring = number;
    ring.d_max = 4.0 - number;
    ring.d_min = 3.9 - number;
    ring.covered = true;
    ring.score_highest = number == 2 ? 9.5 : NAN;
    ring.ratio_to_iqr = ring.excess = ring.excess_ratio = NAN;
    ring.call = number == 2 ? hoarscan::RingCall::kIce : hoarscan::RingCall::kClean;
    report.rings.push_back(ring);
  }
  return report;
}

// Behaves as its file name says.
IceReport cued_analysis(const std::string& path) {
  if (has(path, "hang"))
    for (;;)
      pause();
  if (has(path, "warn"))
    std::fprintf(stderr, "reader: careful\n");
  if (has(path, "silent-crash"))
    raise(SIGABRT);
  if (has(path, "crash")) {
    // As the C library's fortified copies do on an overflow; a SIGSEGV would
    // be caught by AddressSanitizer in the sanitised build.
    std::fprintf(stderr, "reader: giving up\n");
    raise(SIGABRT);
  }
  if (has(path, "throw"))
    throw std::runtime_error(path + ": not a reflection file");
  if (has(path, "slow"))
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return stand_in_report(path);
}

std::vector<std::vector<std::string>> rows_of(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : lines(text))
    rows.push_back(fields(line));
  return rows;
}

BatchOptions options_for(const TempDir& dir) {
  BatchOptions options;
  options.summary_path = dir.file("summary.tsv");
  options.table_path = dir.file("rings.tsv");
  options.analyse = cued_analysis;
  return options;
}

TEST(BatchRunner, HangsAndCrashesCostTheirFileOnly) {
  TempDir dir;
  BatchOptions options = options_for(dir);
  options.jobs = 2;
  options.timeout = 1;
  const BatchCounts counts =
      hoarscan::run_batch({"good-1", "hang", "crash", "throw", "good-2"}, options);
  EXPECT_EQ(counts.ok, 2u);
  EXPECT_EQ(counts.failed, 2u);
  EXPECT_EQ(counts.timed_out, 1u);

  const auto summary = rows_of(slurp(options.summary_path));
  ASSERT_EQ(summary.size(), 6u);
  EXPECT_EQ(summary[0], fields(lines(hoarscan::kSummaryHeader)[0]));
  const struct {
    const char* file;
    const char* status;
    std::vector<const char*> message_parts;
  } expected[] = {
      {"good-1", "ok", {}},
      {"hang", "timeout", {"no result within 1 s"}},
      {"crash", "failed", {"signal 6", "Aborted", "reader: giving up"}},
      {"throw", "failed", {"throw: not a reflection file"}},
      {"good-2", "ok", {}},
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const std::vector<std::string>& row = summary[i + 1];
    ASSERT_EQ(row.size(), summary[0].size()) << expected[i].file;
    EXPECT_EQ(row[0], expected[i].file);
    EXPECT_EQ(row[1], expected[i].status) << expected[i].file;
    for (const char* part : expected[i].message_parts)
      EXPECT_TRUE(has(row.back(), part)) << expected[i].file << ": " << row.back();
    if (expected[i].message_parts.empty()) {
      EXPECT_EQ(row.back(), "") << expected[i].file;
      EXPECT_EQ(row[2], "ice");
      EXPECT_EQ(row[3], "[2]");
      EXPECT_EQ(row[8], "6");  // reflections: the stand-in's length of the name
    }
  }
  // Ring rows only for the files analysed.
  const auto rings = rows_of(slurp(options.table_path));
  ASSERT_EQ(rings.size(), 5u);
  for (std::size_t i = 1; i < rings.size(); ++i)
    EXPECT_EQ(rings[i][0], i <= 2 ? "good-1" : "good-2");
  EXPECT_EQ(rings[2][5], "9.5");
  EXPECT_EQ(rings[1][5], "nan");
}

// A worker serves many files: the one taking the place of a dead or stopped
// worker goes on with the next file, and what a file said on stderr is never
// taken for the next one's.
TEST(BatchRunner, OneWorkerGoesOnAfterCrashesAndHangs) {
  TempDir dir;
  BatchOptions options = options_for(dir);
  options.jobs = 1;
  options.timeout = 1;
  const struct {
    const char* file;
    const char* status;
    const char* message;
  } expected[] = {
      {"good-1", "ok", ""},
      {"crash", "failed",
       "the worker was killed by signal 6 (Aborted); its last line on "
       "stderr: reader: giving up"},
      {"good-2", "ok", ""},
      {"hang", "timeout", "no result within 1 s; the worker was stopped"},
      {"warn-good", "ok", ""},
      {"silent-crash", "failed", "the worker was killed by signal 6 (Aborted)"},
      {"throw", "failed", "throw: not a reflection file"},
      {"good-3", "ok", ""},
  };
  std::vector<std::string> files;
  for (const auto& row : expected)
    files.push_back(row.file);
  const BatchCounts counts = hoarscan::run_batch(files, options);
  EXPECT_EQ(counts.ok, 4u);
  EXPECT_EQ(counts.failed, 3u);
  EXPECT_EQ(counts.timed_out, 1u);
  const auto summary = rows_of(slurp(options.summary_path));
  ASSERT_EQ(summary.size(), std::size(expected) + 1);
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const std::vector<std::string>& row = summary[i + 1];
    EXPECT_EQ(row[0], expected[i].file);
    EXPECT_EQ(row[1], expected[i].status) << expected[i].file;
    EXPECT_EQ(row.back(), expected[i].message) << expected[i].file;
  }
  const auto rings = rows_of(slurp(options.table_path));
  EXPECT_EQ(rings.size(), 1u + 2 * 4);
}

// Workers are renewed now and then, so that nothing a file leaves in a
// process builds up; no file is lost or repeated at the change.
TEST(BatchRunner, ManyFilesPassThroughRenewedWorkers) {
  TempDir dir;
  std::vector<std::string> files;
  for (int i = 0; i < 400; ++i)  // a worker of three does 134 at least
    files.push_back("f" + std::to_string(i));
  for (const unsigned jobs : {1u, 3u}) {
    SCOPED_TRACE("-j " + std::to_string(jobs));
    BatchOptions options = options_for(dir);
    options.jobs = jobs;
    options.table_path.clear();
    options.summary_path = dir.file("summary-" + std::to_string(jobs) + ".tsv");
    // The worker's process id as the reflection count.
    options.analyse = [](const std::string& path) {
      IceReport report = stand_in_report(path);
      report.data.reflections = static_cast<std::size_t>(getpid());
      return report;
    };
    const BatchCounts counts = hoarscan::run_batch(files, options);
    EXPECT_EQ(counts.ok, files.size());
    const auto summary = rows_of(slurp(options.summary_path));
    ASSERT_EQ(summary.size(), files.size() + 1);
    const std::size_t reflections =
        std::find(summary[0].begin(), summary[0].end(), "Reflections") - summary[0].begin();
    ASSERT_LT(reflections, summary[0].size());
    std::set<std::string> workers;
    for (std::size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(summary[i + 1][0], files[i]);
      workers.insert(summary[i + 1][reflections]);
    }
    EXPECT_GT(workers.size(), jobs) << "no worker was renewed";
    EXPECT_LT(workers.size(), files.size() / 2) << "workers are not reused";
  }
}

TEST(BatchRunner, RowsComeInInputOrderWhateverFinishesFirst) {
  TempDir dir;
  BatchOptions options = options_for(dir);
  options.jobs = 4;
  options.table_path = "-";
  testing::internal::CaptureStdout();
  hoarscan::run_batch({"slow-a", "b", "slow-c", "d", "e"}, options);
  const std::string table = testing::internal::GetCapturedStdout();
  std::vector<std::string> summary_files, table_files;
  for (const auto& row : rows_of(slurp(options.summary_path)))
    summary_files.push_back(row[0]);
  for (const auto& row : rows_of(table))
    if (table_files.empty() || table_files.back() != row[0])
      table_files.push_back(row[0]);
  const std::vector<std::string> expected = {"File", "slow-a", "b", "slow-c", "d", "e"};
  EXPECT_EQ(summary_files, expected);
  EXPECT_EQ(table_files, expected);
}

TEST(BatchRunner, ResumeAfterAKilledRunLosesAndRepeatsNothing) {
  TempDir dir, scratch;  // a killed batch cannot remove its workers' folder
  const std::vector<std::string> files = {"f0", "f1", "f2", "f3", "f4", "f5"};
  BatchOptions options = options_for(dir);
  options.jobs = 1;
  const pid_t batch = fork();
  ASSERT_GE(batch, 0);
  if (batch == 0) {
    setenv("TMPDIR", scratch.path().c_str(), 1);
    // The worker of f3 kills the batch process itself, as a scheduler would.
    options.analyse = [](const std::string& path) {
      if (path == "f3")
        kill(getppid(), SIGKILL);
      return stand_in_report(path);
    };
    hoarscan::run_batch(files, options);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(batch, &status, 0), batch);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  const std::string summary_before = slurp(options.summary_path);
  ASSERT_EQ(lines(summary_before).size(), 4u) << summary_before;

  // What a kill between the two writes of f3 leaves: its ring rows without
  // its summary row, and half a row.
  std::ofstream(options.table_path, std::ios::app)
      << hoarscan::ring_table_rows(stand_in_report("f3")) << "f3\t1\t3.";
  std::ofstream(options.summary_path, std::ios::app) << "f3\tok\ti";

  options.resume = true;
  const BatchCounts counts = hoarscan::run_batch(files, options);
  EXPECT_EQ(counts.skipped, 3u);
  EXPECT_EQ(counts.ok, 3u);

  const std::string summary = slurp(options.summary_path);
  EXPECT_EQ(summary.compare(0, summary_before.size(), summary_before), 0)
      << "rows of the first run changed";
  std::vector<std::string> summary_files, ring_files;
  for (const auto& row : rows_of(summary))
    summary_files.push_back(row[0]);
  for (const auto& row : rows_of(slurp(options.table_path)))
    ring_files.push_back(row[0]);
  const std::vector<std::string> expected_summary = {"File", "f0", "f1", "f2",
                                                     "f3",   "f4", "f5"};
  EXPECT_EQ(summary_files, expected_summary);
  std::vector<std::string> expected_rings = {"File"};
  for (const std::string& file : files)
    expected_rings.insert(expected_rings.end(), 2, file);
  EXPECT_EQ(ring_files, expected_rings);
}

TEST(BatchRunner, StopSignalEndsTheBatchWithoutRowsForUnfinishedFiles) {
  TempDir dir, scratch;
  BatchOptions options = options_for(dir);
  options.jobs = 1;
  options.html_dir = dir.file("pages");
  const pid_t batch = fork();
  ASSERT_GE(batch, 0);
  if (batch == 0) {
    setenv("TMPDIR", scratch.path().c_str(), 1);
    // The worker of f2 sends the batch what a scheduler's time limit sends.
    options.analyse = [](const std::string& path) {
      if (path == "f2")
        kill(getppid(), SIGTERM);
      return stand_in_report(path);
    };
    const BatchCounts counts = hoarscan::run_batch({"f0", "f1", "f2", "f3"}, options);
    _exit(counts.interrupted_by == SIGTERM && counts.ok == 2 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(batch, &status, 0), batch);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<std::string> summary_files;
  for (const auto& row : rows_of(slurp(options.summary_path)))
    summary_files.push_back(row[0]);
  const std::vector<std::string> expected = {"File", "f0", "f1"};
  EXPECT_EQ(summary_files, expected);
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path())) << "the workers' folder was left";
  // The survey still names every input, the unfinished ones as not run.
  const std::string survey = slurp(dir.file("pages/index.html"));
  for (const char* entry : {"[\"f0\",\"f0.html\",\"ok\"", "[\"f1\",\"f1.html\",\"ok\"",
                            "[\"f2\",\"\",\"not run\"", "[\"f3\",\"\",\"not run\""})
    EXPECT_TRUE(has(survey, entry)) << entry;
}

TEST(BatchRunner, ResumeRefusesAFileThatIsNotASummary) {
  TempDir dir;
  BatchOptions options = options_for(dir);
  std::ofstream(options.summary_path) << hoarscan::kRingTableHeader;
  options.resume = true;
  EXPECT_THROW(hoarscan::run_batch({"f0"}, options), std::runtime_error);
  EXPECT_EQ(slurp(options.summary_path), hoarscan::kRingTableHeader) << "file was touched";
}

// Waits for a child without blocking for ever: true once it is reaped.
bool reaped_within(pid_t pid, int tenths, int* status) {
  for (int i = 0; i < tenths; ++i) {
    if (waitpid(pid, status, WNOHANG) == pid)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Runs `batch` in a child of its own, as process-wide settings (limits,
// descriptors, signals) are what the cases change; true when it exits 0.
template <class Batch>
bool in_child(Batch batch) {
  std::cout.flush();
  const pid_t child = fork();
  if (child == 0)
    _exit(batch() ? 0 : 1);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(BatchWorkers, MoreJobsThanOpenFilesAllowRunFewerWorkersAndSaySo) {
  TempDir dir;
  EXPECT_TRUE(in_child([&dir] {
    const rlimit limit{64, 64};
    setrlimit(RLIMIT_NOFILE, &limit);
    BatchOptions options = options_for(dir);
    options.jobs = 200;
    std::ostringstream progress;
    options.progress = &progress;
    const BatchCounts counts = hoarscan::run_batch({"f0", "f1", "f2", "f3"}, options);
    return counts.ok == 4 && has(progress.str(), "open files") &&
           has(progress.str(), "running ");
  }));
}

std::vector<void*> claimed_blocks;  // kept, so the claims are not optimised away
volatile char* claimed_bytes = nullptr;

// An analysis claiming more address space than the worker may take fails that
// file alone, and its row says that the limit did it and how to raise it,
// however the shortage shows: operator new, a reader wrapping its bad_alloc,
// a C library's malloc returning NULL and the fault after it. Nothing is
// touched, so the test costs no memory either way.
TEST(BatchWorkers, AFileOverTheWorkerMemoryLimitCostsItsRowOnlyAndNamesTheLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than any limit";
#endif
  constexpr std::size_t kOverTheLimit = 4ULL << 30;
  const struct {
    const char* file;
    std::function<void()> claim;
  } cases[] = {
      {"new", [] { claimed_blocks.push_back(::operator new(kOverTheLimit)); }},
      {"wrapped",
       [] {
         try {
           claimed_blocks.push_back(::operator new(kOverTheLimit));
         } catch (const std::exception& error) {
           throw std::runtime_error(std::string("wrapped: cannot read: ") + error.what());
         }
       }},
      {"malloc",
       [] {
         claimed_bytes = static_cast<char*>(std::malloc(kOverTheLimit));
         claimed_bytes[1 << 20] = 1;  // NULL unchecked, as some C code does
       }},
  };
  TempDir dir;
  BatchOptions options = options_for(dir);
  options.jobs = 1;
  options.worker_memory = 1ULL << 30;
  options.analyse = [&cases](const std::string& path) {
    for (const auto& c : cases)
      if (path == c.file)
        c.claim();
    return cued_analysis(path);
  };
  const std::vector<std::string> inputs = {"f0", "new", "wrapped", "malloc", "crash", "f1"};
  const BatchCounts counts = hoarscan::run_batch(inputs, options);
  EXPECT_EQ(counts.ok, 2u);
  EXPECT_EQ(counts.failed, 4u);
  const auto summary = rows_of(slurp(options.summary_path));
  ASSERT_EQ(summary.size(), inputs.size() + 1);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const auto& row = summary[i + 1];
    ASSERT_EQ(row[0], inputs[i]);
    if (inputs[i][0] == 'f') {
      EXPECT_EQ(row[1], "ok") << row[0];
      continue;
    }
    EXPECT_EQ(row[1], "failed") << row[0];
    const bool short_of_memory = inputs[i] != "crash";
    EXPECT_EQ(has(row.back(), "out of memory under --worker-memory 1 GiB") &&
                  has(row.back(), "raise --worker-memory"),
              short_of_memory)
        << row[0] << ": " << row.back();
  }
  EXPECT_TRUE(has(summary[5].back(), "signal 6")) << "a crash stays a crash";
}

// Without a limit a failed allocation is no limit's doing, and no row says so.
TEST(BatchWorkers, WithoutAMemoryLimitNoRowBlamesOne) {
  TempDir dir;
  BatchOptions options = options_for(dir);
  options.jobs = 1;
  options.worker_memory = 0;
  options.analyse = [](const std::string&) -> IceReport { throw std::bad_alloc(); };
  hoarscan::run_batch({"f0"}, options);
  const auto summary = rows_of(slurp(options.summary_path));
  ASSERT_EQ(summary.size(), 2u);
  EXPECT_EQ(summary[1][1], "failed");
  EXPECT_FALSE(has(summary[1].back(), "--worker-memory")) << summary[1].back();
}

// A batch killed outright takes its workers with it: the test process is their
// reaper once the batch is gone, so it sees how they ended.
TEST(BatchWorkers, WorkersDieWithABatchKilledOutright) {
  TempDir dir, scratch;
  const std::string pid_file = dir.file("worker.pid");
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const pid_t batch = fork();
  ASSERT_GE(batch, 0);
  if (batch == 0) {
    setenv("TMPDIR", scratch.path().c_str(), 1);
    BatchOptions options = options_for(dir);
    options.timeout = 0;
    options.analyse = [pid_file](const std::string&) -> IceReport {
      std::ofstream(pid_file) << getpid() << '\n';
      for (;;)
        pause();
    };
    hoarscan::run_batch({"hang"}, options);
    _exit(1);
  }
  pid_t worker = 0;
  for (int i = 0; i < 100 && worker == 0; ++i) {
    std::ifstream(pid_file) >> worker;
    if (worker == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(batch, SIGKILL);
  int status = 0;
  waitpid(batch, &status, 0);
  ASSERT_GT(worker, 0) << "the worker never started";
  const bool gone = reaped_within(worker, 100, &status);
  if (!gone) {
    kill(worker, SIGKILL);
    waitpid(worker, nullptr, 0);
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_TRUE(gone) << "the worker outlived its batch";
  EXPECT_TRUE(gone && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST(BatchWorkers, AClosedOutputPipeEndsTheBatchLeavingNoFolder) {
  TempDir scratch;
  EXPECT_TRUE(in_child([&scratch] {
    setenv("TMPDIR", scratch.path().c_str(), 1);
    int ends[2];
    if (pipe(ends) != 0)
      return false;
    close(ends[0]);
    dup2(ends[1], STDOUT_FILENO);
    BatchOptions options;
    options.summary_path = "-";
    options.analyse = cued_analysis;
    const BatchCounts counts = hoarscan::run_batch({"f0", "f1"}, options);
    return counts.interrupted_by == SIGPIPE;
  })) << "the batch did not end through its handler";
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path())) << "the workers' folder was left";
}

// Folders of batches killed with SIGKILL go at the next start; one a running
// batch holds, or one just made, stays.
TEST(BatchWorkers, StaleWorkerFoldersAreRemovedAtTheNextStart) {
  TempDir dir, scratch;
  const struct {
    const char* name;
    bool old, locked, kept;
  } cases[] = {
      {"kestrin-batch-stale1", true, false, false},
      {"kestrin-batch-held01", true, true, true},
      {"kestrin-batch-young1", false, false, true},
      {"kestrin-other-stale1", true, false, true},
  };
  std::vector<int> locks;
  for (const auto& c : cases) {
    const std::string folder = scratch.file(c.name);
    std::filesystem::create_directory(folder);
    std::ofstream(folder + "/left.mtz") << "x";
    if (c.old) {
      const timespec times[2] = {{std::time(nullptr) - 3600, 0},
                                 {std::time(nullptr) - 3600, 0}};
      utimensat(AT_FDCWD, folder.c_str(), times, 0);
    }
    if (c.locked) {
      const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
      flock(fd, LOCK_EX);
      locks.push_back(fd);
    }
  }
  setenv("TMPDIR", scratch.path().c_str(), 1);
  BatchOptions options = options_for(dir);
  const BatchCounts counts = hoarscan::run_batch({"f0"}, options);
  unsetenv("TMPDIR");
  for (const int fd : locks)
    close(fd);
  EXPECT_EQ(counts.ok, 1u);
  for (const auto& c : cases)
    EXPECT_EQ(std::filesystem::exists(scratch.file(c.name)), c.kept) << c.name;
}

// A worker holding a table open (and its lock) would keep it after a batch
// killed outright, and a resume at once would find the table taken.
TEST(BatchWorkers, WorkersHoldNoneOfTheBatchsDescriptors) {
  TempDir dir;
  BatchOptions options = options_for(dir);
  options.analyse = [&dir](const std::string& path) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ignored;
      const std::string target =
          std::filesystem::read_symlink(entry.path(), ignored).string();
      if (target.compare(0, dir.path().size(), dir.path()) == 0)
        throw std::runtime_error("holds " + target);
    }
    return stand_in_report(path);
  };
  const BatchCounts counts = hoarscan::run_batch({"f0", "f1"}, options);
  EXPECT_EQ(counts.ok, 2u) << slurp(options.summary_path);
}

// The file a stopped worker wrote is gone before the next file starts, not
// when the batch ends.
TEST(BatchWorkers, AStoppedWorkersTemporaryFilesGoAtOnce) {
  TempDir dir;
  BatchOptions options = options_for(dir);
  options.jobs = 1;
  options.timeout = 1;
  options.analyse = [](const std::string& path) -> IceReport {
    const std::filesystem::path own = std::getenv("TMPDIR");
    if (path == "hang") {
      std::ofstream(own / "kestrin-converted.mtz") << "x";
      for (;;)
        pause();
    }
    // The batch's folder holds every worker's.
    long left = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(own.parent_path()))
      left += entry.path().filename() == "kestrin-converted.mtz";
    if (left > 0)
      throw std::runtime_error(std::to_string(left) + " file left");
    return stand_in_report(path);
  };
  const BatchCounts counts = hoarscan::run_batch({"hang", "next"}, options);
  EXPECT_EQ(counts.timed_out, 1u);
  EXPECT_EQ(counts.ok, 1u) << slurp(options.summary_path);
}

}  // namespace
