// hoarscan-report over many files end to end: rows of good files equal their
// single-file reports, bad files get their status and the single run's
// message, exit statuses, and chunk tables merged into the whole batch's.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "run_program.h"
#include "temp_dir.h"
#include "text_lines.h"

namespace {

const std::string kData = KESTRIN_TEST_DATA;

Outcome run(const TempDir& dir, const std::vector<std::string>& args) {
  return run_program(HOARSCAN_REPORT_BINARY, args, dir);
}

std::vector<std::vector<std::string>> rows_of(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : lines(text))
    rows.push_back(fields(line));
  return rows;
}

// The table's number against the JSON's, where null stands for NaN.
void expect_number(const std::string& field, const nlohmann::json& value,
                   const std::string& what) {
  if (value.is_null())
    EXPECT_EQ(field, "nan") << what;
  else
    EXPECT_EQ(std::stod(field), value.get<double>()) << what;
}

// Ring numbers or labels as the summary joins them.
std::string joined(const nlohmann::json& items) {
  std::string text;
  for (const nlohmann::json& item : items)
    text += (text.empty() ? "" : ",") + (item.is_string() ? item.get<std::string>() : item.dump());
  return text;
}

TEST(ReportBatch, GoodRowsEqualSingleRunsAndBadFilesSayWhy) {
  TempDir dir;
  std::ofstream(dir.file("notes.mtz")) << "not reflections\n";
  const std::vector<std::string> good = {kData + "/mh_r5a3hsf.ent",
                                         kData + "/rs_HEWL_SSAD_24IDC.mtz"};
  const std::vector<std::string> bad = {dir.file("none.mtz"),
                                        kData + "/damaged/cut-in-header.mtz",
                                        dir.file("notes.mtz")};
  const Outcome batch =
      run(dir, {good[0], bad[0], bad[1], good[1], bad[2], "-j", "2", "--summary",
                dir.file("summary.tsv"), "--table", dir.file("rings.tsv")});
  EXPECT_EQ(batch.status, 1) << batch.err;
  EXPECT_EQ(batch.out, "");
  const auto summary = rows_of(slurp(dir.file("summary.tsv")));
  const auto rings = rows_of(slurp(dir.file("rings.tsv")));
  ASSERT_EQ(summary.size(), 6u);
  ASSERT_EQ(rings.size(), 1u + 2 * 25);
  const std::vector<std::string> order = {good[0], bad[0], bad[1], good[1], bad[2]};
  for (std::size_t i = 0; i < order.size(); ++i)
    EXPECT_EQ(summary[i + 1][0], order[i]);

  for (const std::string& file : bad) {
    TempDir single_dir;
    const Outcome single = run(single_dir, {file});
    EXPECT_EQ(single.status, 1) << file;
    for (const auto& row : summary)
      if (row[0] == file) {
        EXPECT_EQ(row[1], "failed") << file;
        EXPECT_EQ("hoarscan-report: " + row.back() + "\n", single.err) << file;
      }
  }

  std::size_t ring_row = 1;
  for (const std::string& file : good) {
    TempDir single_dir;
    const Outcome single = run(single_dir, {file, "--json", "-"});
    ASSERT_EQ(single.status, 0) << file << single.err;
    const nlohmann::json report = nlohmann::json::parse(single.out);
    for (const auto& row : summary) {
      if (row[0] != file)
        continue;
      EXPECT_EQ(row[1], "ok");
      EXPECT_EQ(row[2], report["verdict"].get<std::string>()) << file;
      EXPECT_EQ(row[3], "[" + joined(report["ice_rings"]) + "]") << file;
      EXPECT_EQ(row[4], "[" + joined(report["possible_rings"]) + "]") << file;
      EXPECT_EQ(row[5], report["data"]["kind"].get<std::string>()) << file;
      EXPECT_EQ(row[6], joined(report["data"]["labels"])) << file;
      EXPECT_EQ(row[7], file == good[0] ? "r5a3hsf" : "") << file;
      EXPECT_EQ(row[8], std::to_string(report["data"]["reflections"].get<long>())) << file;
      expect_number(row[9], report["resolution_limit"], file + " ResLimit");
      EXPECT_EQ(row.back(), "");
    }
    for (const nlohmann::json& ring : report["rings"]) {
      const std::vector<std::string>& row = rings.at(ring_row++);
      const std::string what = file + " ring " + row[1];
      EXPECT_EQ(row[0], file);
      EXPECT_EQ(row[1], std::to_string(ring["ring"].get<int>())) << what;
      expect_number(row[2], ring["d_max"], what);
      expect_number(row[3], ring["d_min"], what);
      EXPECT_EQ(row[4], ring["covered"].get<bool>() ? "TRUE" : "FALSE") << what;
      expect_number(row[5], ring["score_highest"], what);
      expect_number(row[6], ring["excess"], what);
      expect_number(row[7], ring["excess_ratio"], what);
      expect_number(row[12], ring["ratio_to_iqr"], what);
      EXPECT_EQ(row[13], std::to_string(ring["nobs_highest"].get<long>())) << what;
      EXPECT_EQ(row[14], ring["call"].get<std::string>()) << what;
    }
  }
}

TEST(ReportBatch, ExitStatus) {
  TempDir dir;
  const std::string good = kData + "/gemmi_5e5z.mtz";
  const std::string summary = dir.file("summary.tsv");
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

// The Seconds column differs from run to run.
std::string without_seconds(const std::string& summary) {
  std::string text;
  for (const std::string& line : lines(summary)) {
    std::vector<std::string> row = fields(line);
    row.erase(row.end() - 2);
    for (std::size_t i = 0; i < row.size(); ++i)
      text += (i ? "\t" : "") + row[i];
    text += '\n';
  }
  return text;
}

TEST(ReportBatch, MergedChunksEqualTheWholeBatch) {
  TempDir dir;
  const std::vector<std::string> files = {kData + "/gemmi_5e5z.mtz", kData + "/qfit_1G8A.mtz",
                                          dir.file("none.mtz"), kData + "/mh_r5a3hsf.ent"};
  std::ofstream(dir.file("first.txt")) << files[0] << '\n' << files[1] << '\n';
  std::ofstream(dir.file("second.txt")) << files[2] << '\n' << files[3] << '\n';
  for (const char* chunk : {"first", "second"})
    run(dir, {"--files-from", dir.file(std::string(chunk) + ".txt"), "--summary",
              dir.file(std::string(chunk) + "-summary.tsv"), "--table",
              dir.file(std::string(chunk) + "-rings.tsv")});
  run(dir, {files[0], files[1], files[2], files[3], "--summary", dir.file("summary.tsv"),
            "--table", dir.file("rings.tsv")});

  const Outcome summary =
      run(dir, {"--merge", dir.file("first-summary.tsv"), dir.file("second-summary.tsv")});
  EXPECT_EQ(summary.status, 0) << summary.err;
  EXPECT_EQ(without_seconds(summary.out), without_seconds(slurp(dir.file("summary.tsv"))));
  const Outcome rings =
      run(dir, {"--merge", dir.file("first-rings.tsv"), dir.file("second-rings.tsv")});
  EXPECT_EQ(rings.status, 0) << rings.err;
  EXPECT_EQ(rings.out, slurp(dir.file("rings.tsv")));
  EXPECT_EQ(lines(rings.out).size(), 1u + 3 * 25);
}

}  // namespace
