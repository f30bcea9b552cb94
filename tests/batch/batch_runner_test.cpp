// The batch's workers and tables, with a stand-in analysis that hangs,
// crashes, throws or sleeps on cue, so every path is deterministic.
#include "batch/batch_runner.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "batch/result_tables.h"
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

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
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
      {"crash", "failed", "the worker was killed by signal 6 (Aborted); its last line on "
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
}

TEST(BatchRunner, ResumeRefusesAFileThatIsNotASummary) {
  TempDir dir;
  BatchOptions options = options_for(dir);
  std::ofstream(options.summary_path) << hoarscan::kRingTableHeader;
  options.resume = true;
  EXPECT_THROW(hoarscan::run_batch({"f0"}, options), std::runtime_error);
  EXPECT_EQ(slurp(options.summary_path), hoarscan::kRingTableHeader) << "file was touched";
}

}  // namespace
