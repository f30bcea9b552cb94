// hoarscan-report over many files end to end: rows of good files equal their
// single-file reports, bad files get their status and the single run's
// message, exit statuses, and chunk tables merged into the whole batch's.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <dirent.h>    // for opendir
#include <fcntl.h>     // for open
#include <sys/file.h>  // for flock
#include <sys/stat.h>  // for chmod
#include <unistd.h>    // for geteuid

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <algorithm>  // for std::find

#include <nlohmann/json.hpp>

#include "batch/result_tables.h"
#include "run_program.h"
#include "temp_dir.h"
#include "text_lines.h"

namespace {

// KESTRIN_TEST_DATA must be a string literal supplied by the build. Holding it as a std::string is
// what lets the tests write kData + "/name".
const std::string kData = KESTRIN_TEST_DATA;

// Gives run_program no working directory, so the tests that call this name their files through
// dir.file or kData. A test that needs relative names calls run_program itself with a fourth
// argument.
Outcome run(const TempDir& dir, const std::vector<std::string>& args) {
  return run_program(HOARSCAN_REPORT_BINARY, args, dir);
}

// Row 0 is the header, so the n-th input, counted from 0, is in row n + 1. An empty last cell has
// to survive the splitting: the checks on row.back() rely on it for files without a message.
std::vector<std::vector<std::string>> rows_of(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : lines(text))
    rows.push_back(fields(line));
  return rows;
}

// The table's number against the JSON's, where null stands for NaN.
void expect_number(const std::string& field, const nlohmann::json& value,
                   const std::string& what) {
  // JSON has no NaN, and nlohmann::json writes one as null. Other numbers are compared exactly,
  // without a tolerance, so the table has to print enough digits for std::stod to give back the
  // same double as the JSON. A cell that is no number makes std::stod throw, which fails the test.
  if (value.is_null())
    EXPECT_EQ(field, "nan") << what;
  else
    EXPECT_EQ(std::stod(field), value.get<double>()) << what;
}

// Ring numbers or labels as the summary joins them.
std::string joined(const nlohmann::json& items) {
  // The array [2, 5] gives "2,5", ["FP", "SIGFP"] gives "FP,SIGFP" and an empty array gives "".
  // Strings go through get because dump would keep their JSON quotes.
  std::string text;
  for (const nlohmann::json& item : items)
    text += (text.empty() ? "" : ",") +
            (item.is_string() ? item.get<std::string>() : item.dump());
  return text;
}

// Runs one batch over good and bad files mixed, then each file alone, and takes the single runs as
// the truth for the batch's cells. No expected score is written here, so a change in the analysis
// itself does not disturb this test as long as both ways of running agree.
TEST(ReportBatch, GoodRowsEqualSingleRunsAndBadFilesSayWhy) {
  TempDir dir;
  // Has the suffix of a reflection file but plain text inside, so it gets past any choice by name
  // and has to fail on reading.
  std::ofstream(dir.file("notes.mtz")) << "not reflections\n";
  const std::vector<std::string> good = {kData + "/mh_r5a3hsf.ent",
                                         kData + "/rs_HEWL_SSAD_24IDC.mtz"};
  // Three ways to fail: a file that does not exist, an MTZ file cut short in its header, and text
  // that is not MTZ at all.
  const std::vector<std::string> bad = {
      dir.file("none.mtz"), kData + "/damaged/cut-in-header.mtz", dir.file("notes.mtz")};
  // Two jobs work on interleaved good and bad files, so they may finish in another order than they
  // were given. The rows still have to come in the order of the arguments, which the loop over
  // order checks.
  const Outcome batch =
      run(dir, {good[0], bad[0], bad[1], good[1], bad[2], "-j", "2", "--summary",
                dir.file("summary.tsv"), "--table", dir.file("rings.tsv")});
  // One failed file is enough for status 1, though the good files are still analysed. With both
  // tables sent to files, nothing may be left for standard output.
  EXPECT_EQ(batch.status, 1) << batch.err;
  EXPECT_EQ(batch.out, "");
  const auto summary = rows_of(slurp(dir.file("summary.tsv")));
  const auto rings = rows_of(slurp(dir.file("rings.tsv")));
  // A header and one row for each of the five inputs, failed ones included. These are assertions
  // because the code below indexes the rows.
  ASSERT_EQ(summary.size(), 6u);
  // Failed files add no ring rows: a header and 25 rings for each of the two good files make 51
  // lines.
  ASSERT_EQ(rings.size(), 1u + 2 * 25);
  const std::vector<std::string> order = {good[0], bad[0], bad[1], good[1], bad[2]};
  for (std::size_t i = 0; i < order.size(); ++i)
    EXPECT_EQ(summary[i + 1][0], order[i]);

  for (const std::string& file : bad) {
    // A folder of its own keeps the single run's files apart from the batch's tables.
    TempDir single_dir;
    const Outcome single = run(single_dir, {file});
    EXPECT_EQ(single.status, 1) << file;
    // Finds the row by file name. A name without a row would pass here unnoticed, but the check of
    // the order above has already reported it.
    for (const auto& row : summary)
      if (row[0] == file) {
        EXPECT_EQ(row[1], "failed") << file;
        // The Message cell is the single run's line without the program name in front and the
        // newline at the end, so putting both back must give its standard error exactly.
        EXPECT_EQ("hoarscan-report: " + row.back() + "\n", single.err) << file;
      }
  }

  // Runs on across the good files and is not reset: rows 1 to 25 belong to the first, rows 26 to
  // 50 to the second. It starts at 1 to pass the header.
  std::size_t ring_row = 1;
  for (const std::string& file : good) {
    TempDir single_dir;
    const Outcome single = run(single_dir, {file, "--json", "-"});
    // Fatal, because parsing the empty output of a failed run would throw and hide the message
    // printed here.
    ASSERT_EQ(single.status, 0) << file << single.err;
    const nlohmann::json report = nlohmann::json::parse(single.out);
    for (const auto& row : summary) {
      if (row[0] != file)
        continue;
      EXPECT_EQ(row[1], "ok");
      EXPECT_EQ(row[2], report["verdict"].get<std::string>()) << file;
      // Ring lists stand in brackets, so two rings read "[2,5]" and no ring reads "[]", not an
      // empty cell. The labels in column 6 have no brackets.
      EXPECT_EQ(row[3], "[" + joined(report["ice_rings"]) + "]") << file;
      EXPECT_EQ(row[4], "[" + joined(report["possible_rings"]) + "]") << file;
      EXPECT_EQ(row[5], report["data"]["kind"].get<std::string>()) << file;
      EXPECT_EQ(row[6], joined(report["data"]["labels"])) << file;
      // The first good file is mmCIF and has a named data block; the second is MTZ, which has no
      // blocks, so its cell stays empty.
      EXPECT_EQ(row[7], file == good[0] ? "r5a3hsf" : "") << file;
      EXPECT_EQ(row[8], std::to_string(report["data"]["reflections"].get<long>())) << file;
      expect_number(row[9], report["resolution_limit"], file + " ResLimit");
      EXPECT_EQ(row.back(), "");
    }
    for (const nlohmann::json& ring : report["rings"]) {
      // at() throws when the JSON lists more rings than the table has rows left, where operator[]
      // would read past the end.
      const std::vector<std::string>& row = rings.at(ring_row++);
      const std::string what = file + " ring " + row[1];
      EXPECT_EQ(row[0], file);
      EXPECT_EQ(row[1], std::to_string(ring["ring"].get<int>())) << what;
      expect_number(row[2], ring["d_max"], what);
      expect_number(row[3], ring["d_min"], what);
      // The table spells booleans in capitals, unlike JSON's true and false, so the value is
      // translated and not dumped.
      EXPECT_EQ(row[4], ring["covered"].get<bool>() ? "TRUE" : "FALSE") << what;
      expect_number(row[5], ring["score_highest"], what);
      expect_number(row[6], ring["excess"], what);
      expect_number(row[7], ring["excess_ratio"], what);
      expect_number(row[12], ring["ratio_to_iqr"], what);
      EXPECT_EQ(row[13], std::to_string(ring["nobs_highest"].get<long>())) << what;
      expect_number(row[14], ring["z"], what);
      expect_number(row[15], ring["intensity_z"], what);
      expect_number(row[16], ring["combined_z"], what);
      expect_number(row[17], ring["probability"], what);
      expect_number(row[18], ring["added_fraction"], what);
      EXPECT_EQ(row[19], ring["call"].get<std::string>()) << what;
    }
  }
}

// Status 0 means that every input was analysed, 1 that a file or table could not be read, and 2
// that the command line itself makes no sense, whatever the files hold.
TEST(ReportBatch, ExitStatus) {
  TempDir dir;
  const std::string good = kData + "/gemmi_5e5z.mtz";
  const std::string summary = dir.file("summary.tsv");
  // The cases share one folder and run in the order listed. The names none.mtz, none.txt and
  // none.tsv are not created by any of them, so they stay missing throughout.
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {"every file analysed", {good, kData + "/rs_HEWL_SSAD_24IDC.mtz"}, 0},
      {"one file, as a batch", {good, "--summary", summary}, 0},
      {"a file failed", {good, dir.file("none.mtz")}, 1},
      {"resume without a summary file", {good, good, "--resume"}, 2},
      {"both tables on stdout", {good, good, "--table", "-", "--summary", "-"}, 2},
      {"JSON asked of a batch", {good, good, "--json", "-"}, 2},
      {"no input", {"--summary", summary}, 2},
      {"unknown option", {good, good, "--tabel", "x"}, 2},
      {"unreadable list", {"--files-from", dir.file("none.txt")}, 1},
      {"merge of a missing table", {"--merge", dir.file("none.tsv")}, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run(dir, c.args).status, c.status) << c.name;
}

// The batch reads every file with the columns named, and a file that lacks them
// gets a failed row saying what it holds.
TEST(ReportBatch, ColumnsNamedApplyToEveryFile) {
  // The first file has the anomalous columns named below and the second lacks them, so one batch
  // shows both outcomes. No --summary is given, which sends the summary table to standard output.
  TempDir dir;
  const std::string anomalous = kData + "/rs_HEWL_SSAD_24IDC.mtz";
  const std::string amplitudes = kData + "/qfit_1G8A.mtz";
  const Outcome outcome =
      run(dir, {anomalous, amplitudes, "-j", "1", "--labels", "I(+),SIGI(+),I(-),SIGI(-)"});
  EXPECT_EQ(outcome.status, 1);
  const std::vector<std::vector<std::string>> rows = rows_of(outcome.out);
  ASSERT_EQ(rows.size(), 3u) << outcome.out;
  const std::vector<std::string>& header = rows[0];
  // Looks a column up by its header text, so the test does not depend on the column order. A name
  // that is not there gives header.size(), one past the last valid index, and operator[] would not
  // catch that; hence the assertion on Message before rows are indexed.
  const auto column = [&](const std::string& name) {
    return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) -
                                    header.begin());
  };
  ASSERT_LT(column("Message"), header.size());
  EXPECT_EQ(rows[1][column("Status")], "ok");
  EXPECT_EQ(rows[1][column("Kind")], "anomalous");
  EXPECT_EQ(rows[1][column("Labels")], "I(+),SIGI(+),I(-),SIGI(-)");
  EXPECT_EQ(rows[2][column("Status")], "failed");
  // The message starts with the path and lists each column with its type letter, so the user can
  // pick valid labels from the failed row alone.
  EXPECT_EQ(rows[2][column("Message")],
            amplitudes +
                ": no column I(+); the columns: FOBS (F), SIGFOBS (Q), IOBS (J), "
                "SIGIOBS (Q), R-free-flags (I)");
}

// The Seconds column differs from run to run.
std::string without_seconds(const std::string& summary) {
  std::string text;
  for (const std::string& line : lines(summary)) {
    std::vector<std::string> row = fields(line);
    // Seconds is the last column but one, just before Message, so end() - 2 points at it. Each row
    // therefore needs two fields or more. The header loses its Seconds cell in the same way, which
    // keeps the names over their columns.
    row.erase(row.end() - 2);
    // The tab goes in front of each field but the first. An empty Message thus still leaves its
    // tab at the end of the row, and a cell lost there would show in the comparison.
    for (std::size_t i = 0; i < row.size(); ++i)
      text += (i ? "\t" : "") + row[i];
    text += '\n';
  }
  return text;
}

// Runs four files as two chunks and again as one batch, then joins the chunk tables with --merge.
// The missing file is in the second chunk, so a failed row also has to come through the merge
// unchanged.
TEST(ReportBatch, MergedChunksEqualTheWholeBatch) {
  TempDir dir;
  const std::vector<std::string> files = {kData + "/gemmi_5e5z.mtz", kData + "/qfit_1G8A.mtz",
                                          dir.file("none.mtz"), kData + "/mh_r5a3hsf.ent"};
  // A list for --files-from holds one path per line.
  std::ofstream(dir.file("first.txt")) << files[0] << '\n' << files[1] << '\n';
  std::ofstream(dir.file("second.txt")) << files[2] << '\n' << files[3] << '\n';
  // The exit statuses are left unchecked because the second chunk holds the missing file and so
  // ends with 1. What counts is the pair of tables each chunk leaves.
  for (const char* chunk : {"first", "second"})
    run(dir, {"--files-from", dir.file(std::string(chunk) + ".txt"), "--summary",
              dir.file(std::string(chunk) + "-summary.tsv"), "--table",
              dir.file(std::string(chunk) + "-rings.tsv")});
  // The inputs stand in the order of the two chunks put end to end. The comparisons need this, as
  // merged rows follow the order of the tables given.
  run(dir, {files[0], files[1], files[2], files[3], "--summary", dir.file("summary.tsv"),
            "--table", dir.file("rings.tsv")});

  const Outcome summary =
      run(dir, {"--merge", dir.file("first-summary.tsv"), dir.file("second-summary.tsv")});
  // Merging succeeds even though one of the merged rows says failed: the status tells whether the
  // tables could be joined, not how their files fared.
  EXPECT_EQ(summary.status, 0) << summary.err;
  EXPECT_EQ(without_seconds(summary.out), without_seconds(slurp(dir.file("summary.tsv"))));
  const Outcome rings =
      run(dir, {"--merge", dir.file("first-rings.tsv"), dir.file("second-rings.tsv")});
  EXPECT_EQ(rings.status, 0) << rings.err;
  // The ring table has no running time in it, so it is compared byte for byte. A second header
  // left between the chunks would show here.
  EXPECT_EQ(rings.out, slurp(dir.file("rings.tsv")));
  // Three of the four files are analysed, which gives 1 + 75 = 76 lines. This also guards against
  // two empty tables passing as equal.
  EXPECT_EQ(lines(rings.out).size(), 1u + 3 * 25);
}

// Exit status of a shell command.
int shell(const std::string& command) {
  // std::system returns a wait status, not the exit status, so it has to be unpacked. A command
  // ended by a signal gives -1, which no case expects.
  const int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// The two options name one target in four ways, and in three of them the texts differ. Comparing
// the names as strings would catch the first case alone.
TEST(ReportBatch, TwoOutputsInOneFileAreRefused) {
  const std::string good = kData + "/gemmi_5e5z.mtz";
  const struct {
    const char* name;
    const char* summary;
    const char* table;
  } cases[] = {
      {"one name twice", "same.tsv", "same.tsv"},
      {"a name and a link to it", "t.tsv", "link.tsv"},
      {"two names of one new file", "t.tsv", "./sub/../t.tsv"},
      {"standard output twice", "-", "/proc/self/fd/1"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // The path ./sub/../t.tsv resolves only when sub exists.
    std::filesystem::create_directory(dir.file("sub"));
    // The link dangles, since t.tsv has not been written yet. The program has to see that two
    // outputs coincide before the file exists, when there is no inode to compare.
    std::filesystem::create_symlink("t.tsv", dir.file("link.tsv"));
    // Run inside the folder, because the cases give relative names.
    const Outcome result = run_program(
        HOARSCAN_REPORT_BINARY, {good, good, "--summary", c.summary, "--table", c.table}, dir,
        dir.path());
    EXPECT_EQ(result.status, 2) << c.name;
    EXPECT_NE(result.err.find("the summary and the ring table cannot go to the same file"),
              std::string::npos)
        << c.name << ": " << result.err;
    // Neither table may exist afterwards: the refusal has to come before an output is created.
    EXPECT_FALSE(std::filesystem::exists(dir.file("t.tsv"))) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir.file("same.tsv"))) << c.name;
  }
}

// Refused before either table is touched: the one not held keeps what an
// earlier run left in it.
TEST(ReportBatch, ATableAnotherWriterHoldsIsRefusedAndBothLeftAlone) {
  // The row is appended straight to kSummaryHeader, so the constant brings its own line end. A
  // true header makes the file a plausible summary for --resume to read.
  const std::string summary_header = hoarscan::kSummaryHeader;
  // Four runs: each table held in turn, with and without --resume. Holding the second table
  // matters most, because by then a program that locks and empties one table at a time has already
  // emptied the first.
  for (const char* held_table : {"summary.tsv", "rings.tsv"})
    for (const bool resume : {false, true}) {
      TempDir dir;
      std::ofstream(dir.file("summary.tsv")) << summary_header << "earlier\tok\n";
      std::ofstream(dir.file("rings.tsv")) << "earlier rings\n";
      // flock locks belong to the open file description, so the program's own open of the same
      // file conflicts with this one although the test started it. LOCK_NB makes a lock that
      // cannot be had fail the assertion, where a plain LOCK_EX would hang the test.
      const int held = open(dir.file(held_table).c_str(), O_RDWR);
      ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
      std::vector<std::string> args = {kData + "/gemmi_5e5z.mtz", "--summary",
                                       dir.file("summary.tsv"), "--table",
                                       dir.file("rings.tsv")};
      if (resume)
        args.push_back("--resume");
      const Outcome result = run(dir, args);
      const std::string name = std::string(held_table) + (resume ? ", resuming" : "");
      EXPECT_EQ(result.status, 1) << name;
      // The message has to name the table that is held, not just either of the two.
      EXPECT_NE(
          result.err.find(dir.file(held_table) + ": another batch is writing this table"),
          std::string::npos)
          << name << ": " << result.err;
      EXPECT_EQ(slurp(dir.file("summary.tsv")), summary_header + "earlier\tok\n") << name;
      EXPECT_EQ(slurp(dir.file("rings.tsv")), "earlier rings\n") << name;
      // Closing the descriptor releases the lock. It stays open until the checks are done, so the
      // table is held for the program's whole run.
      close(held);
    }
}

// A ring file that cannot be read fails every file alike: refused once,
// before a table is touched, rather than a failed row per file that --resume
// would then skip.
TEST(ReportBatch, AnUnreadableRingFileIsRefusedBeforeTheTables) {
  // The inputs are two good files, so the ring file is the one thing that can fail.
  TempDir dir;
  const std::string earlier = std::string(hoarscan::kSummaryHeader) + "earlier\tok\n";
  std::ofstream(dir.file("summary.tsv")) << earlier;
  const Outcome result =
      run(dir, {kData + "/gemmi_5e5z.mtz", kData + "/rs_HEWL_SSAD_24IDC.mtz", "--rings",
                dir.file("missing.txt"), "--summary", dir.file("summary.tsv")});
  EXPECT_EQ(result.status, 1);
  // Compared whole, so the message appears once for the batch and not once for each of the two
  // inputs.
  EXPECT_EQ(result.err,
            "hoarscan-report: ring file: File not found " + dir.file("missing.txt") + "\n");
  EXPECT_EQ(slurp(dir.file("summary.tsv")), earlier);
}

// With a standard stream closed by the caller, the first files the batch
// opens would take its number, and what goes to that stream would land in
// them: the summary inside the ring table, progress lines among the rows.
TEST(ReportBatch, ClosedStandardStreamsNeverLandInTheTables) {
  // Two inputs give a ring table of known shape, 25 rows for each, in which a stray line or a
  // displaced row is easy to see.
  const std::vector<std::string> inputs = {kData + "/gemmi_5e5z.mtz",
                                           kData + "/rs_HEWL_SSAD_24IDC.mtz"};
  const struct {
    const char* name;
    // File names are relative to the folder the command changes into. Without --summary the
    // summary goes to standard output, closed in three of the cases, which is why those expect 1.
    const char* tables;
    const char* redirections;
    int status;  // 1 when the summary had to go to a closed standard output
  } cases[] = {
      {"stdout closed", "--table rings.tsv", ">&- 2>err.txt", 1},
      {"stderr closed", "--table rings.tsv", ">out.txt 2>&-", 0},
      {"stdout and stderr closed", "--table rings.tsv", ">&- 2>&-", 1},
      {"all three closed", "--table rings.tsv", "<&- >&- 2>&-", 1},
      {"all three closed, both tables in files", "--table rings.tsv --summary summary.tsv",
       "<&- >&- 2>&-", 0},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // This goes through the shell because closing a stream needs >&- or its like. The redirections
    // come after the program, so they apply to it and not to cd. Paths are put in single quotes
    // against spaces.
    const std::string command = "cd '" + dir.path() + "' && '" HOARSCAN_REPORT_BINARY "' '" +
                                inputs[0] + "' '" + inputs[1] + "' " + c.tables + " " +
                                c.redirections;
    EXPECT_EQ(shell(command), c.status) << c.name;
    // The ring table is checked even where the status is 1: losing the summary must not spoil the
    // table that had a file of its own.
    const auto rings = lines(slurp(dir.file("rings.tsv")));
    ASSERT_EQ(rings.size(), 1u + 2 * 25) << c.name;
    // Every row as wide as the header: a spliced progress line would not be.
    for (std::size_t i = 0; i < rings.size(); ++i) {
      EXPECT_EQ(fields(rings[i]).size(), fields(rings[0]).size())
          << c.name << ", line " << i << ": " << rings[i];
      EXPECT_EQ(fields(rings[i])[0], i == 0 ? "File" : inputs[(i - 1) / 25]) << c.name;
    }
    // Written in the last case alone: a header and one row for each input.
    if (std::filesystem::exists(dir.file("summary.tsv"))) {
      EXPECT_EQ(lines(slurp(dir.file("summary.tsv"))).size(), 3u) << c.name;
    }
  }
}

// A folder the batch may not read, a list line it cannot take and a loop of
// links each cost their inputs, but never without a word.
TEST(ReportBatch, InputsLeftOutAreNamedAndFailTheRun) {
  TempDir dir;
  namespace fs = std::filesystem;
  fs::create_directories(dir.file("in/locked"));
  // The suffix in capitals shows that a folder search takes .MTZ as well as .mtz.
  fs::copy_file(kData + "/gemmi_5e5z.mtz", dir.file("in/UPPER.MTZ"));
  // Has to be copied before the folder is locked. It is a good file, so it would get an ok row if
  // the search could reach it.
  fs::copy_file(kData + "/gemmi_5e5z.mtz", dir.file("in/locked/hidden.mtz"));
  // The link points to its own name, so following it ends in the system's error for too many
  // links.
  fs::create_symlink("loop.mtz", dir.file("in/loop.mtz"));
  chmod(dir.file("in/locked").c_str(), 0);
  // The length 13 is given because a std::string built from the literal alone would stop at the
  // NUL: 3 + 1 + 8 characters and the newline. The first line of the list is good, so a bad line
  // must not cost its neighbours.
  std::ofstream(dir.file("list.txt"), std::ios::binary) << kData << "/qfit_1G8A.mtz\n"
                                                        << std::string("cut\0tail.mtz\n", 13);

  // Root reads any folder: its right to is dropped for the run.
  std::string program = HOARSCAN_REPORT_BINARY;
  std::vector<std::string> args = {dir.file("in"), "--files-from", dir.file("list.txt"),
                                   "--summary", dir.file("summary.tsv")};
  if (geteuid() == 0) {
    const std::vector<std::string> drop = {"--bounding-set=-dac_override,-dac_read_search"};
    // Takes the command by value because it puts the setpriv options in front of it before running
    // it.
    const auto dropped = [&](std::vector<std::string> command) {
      command.insert(command.begin(), drop.begin(), drop.end());
      return run_program("setpriv", command, dir).status;
    };
    // Two probes: true has to succeed, which shows that setpriv works here with this option, and
    // ls has to fail, which shows that the right is really gone. Without both, a pass or a failure
    // below would mean nothing.
    if (dropped({"true"}) != 0 || dropped({"ls", dir.file("in/locked")}) == 0)
      GTEST_SKIP() << "running as root, and setpriv cannot drop the right to read any folder";
    // The command becomes setpriv, the option, then the report program with its own arguments, so
    // setpriv takes the place of the program to start.
    args.insert(args.begin(), {drop[0], program});
    program = "setpriv";
  } else if (DIR* folder = opendir(dir.file("in/locked").c_str())) {
    // An ordinary user can still have such a folder opened for him on some systems, so the test
    // tries it and does not rely on the mode.
    closedir(folder);
    GTEST_SKIP() << "a folder of mode 0 is readable here";
  }
  const Outcome result = run_program(program, args, dir);
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(
      result.err.find(dir.file("in/locked") + ": cannot be searched: Permission denied"),
      std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find(dir.file("list.txt") + ": line 2 holds a NUL byte"),
            std::string::npos)
      << result.err;
  const auto summary = rows_of(slurp(dir.file("summary.tsv")));
  // A header and three rows. The locked folder and the bad list line yield no file name to put in
  // a row, so they are reported on standard error alone, while the looping link has a name and
  // gets a failed row.
  ASSERT_EQ(summary.size(), 4u);
  EXPECT_EQ(summary[1][0], dir.file("in/UPPER.MTZ"));
  EXPECT_EQ(summary[1][1], "ok");
  EXPECT_EQ(summary[2][0], dir.file("in/loop.mtz"));
  EXPECT_EQ(summary[2].back(), "Symbolic link loop " + dir.file("in/loop.mtz"));
  // Files found in the folder come before those of the list, as the two were given.
  EXPECT_EQ(summary[3][0], kData + "/qfit_1G8A.mtz");
}

}  // namespace

namespace {

// The page carries its data as JSON inside a script element, so the text between the opening tag
// and the next closing tag parses by itself. Each entry of "files" is an array: the input at 0,
// the link to its page at 1 and its status at 2.
nlohmann::json survey_files(const std::string& page) {
  const std::string open = "id=\"survey-data\">";
  const std::size_t start = page.find(open) + open.size();
  return nlohmann::json::parse(
      page.substr(start, page.find("</script>", start) - start))["files"];
}

}  // namespace

// With several inputs --html and --json take folders: each file analysed gets
// the page and report a run on it alone writes, named apart when two inputs
// share a name, and the pages' folder the survey of every input.
TEST(ReportBatch, PagesAndReportsPerFileInFolders) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("a"));
  std::filesystem::create_directories(dir.file("b"));
  // Two inputs are named x.mtz but hold different data, so writing one over the other or swapping
  // their pages would show in the comparison. The missing file stands between good ones to show
  // that it does not shift the later names.
  const std::vector<std::string> inputs = {dir.file("a/x.mtz"), dir.file("b/x.mtz"),
                                           dir.file("none.mtz"),
                                           kData + "/rs_HEWL_SSAD_24IDC.mtz"};
  std::filesystem::copy_file(kData + "/gemmi_5e5z.mtz", inputs[0]);
  std::filesystem::copy_file(kData + "/qfit_1G8A.mtz", inputs[1]);
  std::vector<std::string> args = inputs;
  // The folder out/reports does not exist, nor does out, so the program has to create both levels.
  for (const std::string& option : std::vector<std::string>{
           "--html", dir.file("pages"), "--json", dir.file("out/reports"), "--summary",
           dir.file("summary.tsv")})
    args.push_back(option);
  const Outcome batch = run(dir, args);
  EXPECT_EQ(batch.status, 1) << batch.err;  // none.mtz

  // The second x.mtz gets "-2" after its whole name, before .html or .json is added. Index 2, the
  // missing file, is left out because nothing is written for it.
  const struct {
    std::size_t input;
    const char* stem;
  } written[] = {{0, "x.mtz"}, {1, "x.mtz-2"}, {3, "rs_HEWL_SSAD_24IDC.mtz"}};
  for (const auto& file : written) {
    TempDir single_dir;
    const Outcome single = run(single_dir, {inputs[file.input], "--json", "-", "--html",
                                            single_dir.file("page.html")});
    ASSERT_EQ(single.status, 0) << single.err;
    // Byte for byte: neither the number added to a name nor the other files of the batch may leave
    // a trace in the report.
    EXPECT_EQ(slurp(dir.file("out/reports/" + std::string(file.stem) + ".json")), single.out)
        << file.stem;
    EXPECT_EQ(slurp(dir.file("pages/" + std::string(file.stem) + ".html")),
              slurp(single_dir.file("page.html")))
        << file.stem;
  }
  std::size_t pages = 0, reports = 0;
  // is_regular_file gives a bool, which adds 1 for each file. Counting catches leftovers such as
  // temporary files or a page for the failed input.
  for (const auto& entry : std::filesystem::directory_iterator(dir.file("pages")))
    pages += entry.is_regular_file();
  for (const auto& entry : std::filesystem::directory_iterator(dir.file("out/reports")))
    reports += entry.is_regular_file();
  EXPECT_EQ(pages, 4u);  // and the survey
  EXPECT_EQ(reports, 3u);

  const nlohmann::json survey = survey_files(slurp(dir.file("pages/index.html")));
  ASSERT_EQ(survey.size(), inputs.size());
  // The failed input has an empty link because it has no page, yet it keeps its place in the
  // survey.
  const char* links[] = {"x.mtz.html", "x.mtz-2.html", "", "rs_HEWL_SSAD_24IDC.mtz.html"};
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(survey[i][0], inputs[i]);
    EXPECT_EQ(survey[i][1], links[i]) << inputs[i];
    EXPECT_EQ(survey[i][2], i == 2 ? "failed" : "ok") << inputs[i];
  }
}

TEST(ReportBatch, PagesAndReportsOfABatchNeedAFolder) {
  TempDir dir;
  const std::string good = kData + "/gemmi_5e5z.mtz";
  // Stands where the pages' folder would go, to show that an existing file is not replaced.
  std::ofstream(dir.file("page.html")) << "kept\n";
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {"JSON of a batch to stdout", {good, good, "--json", "-"}, "--json takes a folder"},
      {"pages of a batch to a file",
       {good, good, "--html", dir.file("page.html")},
       "--html takes a folder"},
      {"pages of a folder to stdout", {kData, "--html", "-"}, "--html takes a folder"},
      {"pages of a merge",
       {"--merge", dir.file("t.tsv"), "--html", dir.file("p")},
       "--merge joins tables"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = run(dir, c.args);
    EXPECT_EQ(outcome.status, 2) << c.name;
    EXPECT_NE(outcome.err.find(c.says), std::string::npos) << c.name << ": " << outcome.err;
  }
  EXPECT_EQ(slurp(dir.file("page.html")), "kept\n");
  // The refused merge must not leave its pages' folder behind.
  EXPECT_FALSE(std::filesystem::exists(dir.file("p")));
}

// A resumed batch's survey still lists every input: the files of the earlier
// run as skipped, linked to the pages that run left.
TEST(ReportBatch, AResumedSurveyListsTheSkippedFiles) {
  TempDir dir;
  const std::vector<std::string> inputs = {kData + "/gemmi_5e5z.mtz",
                                           kData + "/qfit_1G8A.mtz"};
  const std::string pages = dir.file("pages"), summary = dir.file("summary.tsv");
  // The first run leaves the summary row and the page that the second run has to find again. It
  // must succeed, or there would be nothing to skip.
  ASSERT_EQ(run(dir, {inputs[0], "--summary", summary, "--html", pages}).status, 0);
  const Outcome resumed =
      run(dir, {inputs[0], inputs[1], "--summary", summary, "--html", pages, "--resume"});
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  const nlohmann::json survey = survey_files(slurp(pages + "/index.html"));
  ASSERT_EQ(survey.size(), 2u);
  EXPECT_EQ(survey[0][0], inputs[0]);
  // The link is filled in although this run did not write the page.
  EXPECT_EQ(survey[0][1], "gemmi_5e5z.mtz.html");
  EXPECT_EQ(survey[0][2], "skipped");
  EXPECT_EQ(survey[1][2], "ok");
  EXPECT_TRUE(std::filesystem::is_regular_file(pages + "/qfit_1G8A.mtz.html"));
}
