// The verdict drawn by the library from files made in code: ice added across
// two rings is found there and nowhere else, a clean file stays clean, and the
// failures arrive as AnalysisError with the system's message.
#include "report/ice_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "facade/analyse_file.h"
#include "mtz_writer.h"
#include "temp_dir.h"

namespace {

using hoarscan::IceReport;
using hoarscan::RingCall;

TEST(IceReport, IceAddedToTwoRingsIsFoundThere) {
  TempDir dir;
  mtzfixture::write_mtz(dir.file("iced.mtz"), mtzfixture::wilson_file(3.0));
  const IceReport report = hoarscan::analyse_file(dir.file("iced.mtz"));
  EXPECT_EQ(report.ice_rings, (std::vector<int>{2, 5}));
  EXPECT_EQ(report.verdict, hoarscan::Verdict::kIce);
  ASSERT_EQ(report.exclude.size(), 2u);
  EXPECT_EQ(report.exclude[0], std::make_pair(report.rings[1].d_max, report.rings[1].d_min));
  EXPECT_EQ(report.exclude[1], std::make_pair(report.rings[4].d_max, report.rings[4].d_min));
  // Data to 2 A reach rings 1 to 6 (ring 6 ends at 2.04 A), not ring 7.
  for (const auto& ring : report.rings)
    EXPECT_EQ(ring.covered, ring.ring <= 6) << ring.ring;
  EXPECT_EQ(report.data.kind, hoarscan::DataKind::kIntensities);
  EXPECT_EQ(report.data.labels, (std::vector<std::string>{"IMEAN", "SIGIMEAN"}));
  EXPECT_NEAR(report.data.cell_volume, 210000, 1e-6);
  EXPECT_EQ(report.data.space_group, "P 21 21 21");
}

TEST(IceReport, CleanFileStaysClean) {
  TempDir dir;
  mtzfixture::write_mtz(dir.file("clean.mtz"), mtzfixture::wilson_file(0.0));
  const IceReport report = hoarscan::analyse_file(dir.file("clean.mtz"));
  EXPECT_TRUE(report.ice_rings.empty());
  EXPECT_TRUE(report.exclude.empty());
  for (const auto& ring : report.rings)
    EXPECT_NE(ring.call, RingCall::kIce) << ring.ring;
}

TEST(IceReport, FailuresCarryTheSystemsMessage) {
  TempDir dir;
  mtzfixture::MtzFile unmerged;
  unmerged.hkl = {{1, 2, 3}, {1, 2, 3}, {2, 3, 4}};
  unmerged.columns = {{"M/ISYM", "Y", 0, {1, 1, 1}},
                      {"BATCH", "B", 0, {1, 2, 1}},
                      {"F", "F", 0, {10, 12, 20}},
                      {"SIGF", "Q", 0, {1, 1, 1}}};
  mtzfixture::write_mtz(dir.file("unmerged.mtz"), unmerged);
  std::ofstream(dir.file("notes.HKL")) << "h k l I sigma\n1 2 3 10 1\n";
  mtzfixture::write_mtz(dir.file("renamed.HKL"), mtzfixture::wilson_file(0.0));
  const struct {
    const char* name;
    std::string path;
    std::string message;  // the start of what() after the path
  } cases[] = {
      {"missing file", dir.file("missing.mtz"), "File not found " + dir.file("missing.mtz")},
      {"unmerged file without intensities", dir.file("unmerged.mtz"),
       dir.file("unmerged.mtz") + ": no intensity column (type J)"},
      {"text named as XDS", dir.file("notes.HKL"),
       dir.file("notes.HKL") + ": not an XDS file (its first line does not start with '!')"},
  };
  for (const auto& c : cases) {
    try {
      hoarscan::analyse_file(c.path);
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const hoarscan::AnalysisError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << c.name << ": " << e.what();
    }
  }
  // The name is only a hint: an MTZ file called .HKL is still read.
  EXPECT_NO_THROW(hoarscan::analyse_file(dir.file("renamed.HKL")));
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

// The ranges of a ring file replace the built-in rings for the analysis run and
// the calls, numbered in the file's order.
TEST(IceReport, RingFileReplacesTheBuiltInRings) {
  TempDir dir;
  mtzfixture::write_mtz(dir.file("iced.mtz"), mtzfixture::wilson_file(3.0));
  write_text(dir.file("rings.txt"),
             "# ring 5, then ring 2 of the built-in table\n"
             "0.19 0.205\n\n0.071 0.078\n0.30 0.31\n");
  hoarscan::ReportOptions options;
  options.rings_path = dir.file("rings.txt");
  const IceReport report = hoarscan::analyse_file(dir.file("iced.mtz"), options);
  ASSERT_EQ(report.rings.size(), 3u);
  EXPECT_EQ(report.ice_rings, (std::vector<int>{1, 2}));
  EXPECT_NEAR(report.rings[0].d_max, 1 / std::sqrt(0.19), 1e-12);
  EXPECT_NE(report.rings[2].call, RingCall::kIce);
  EXPECT_EQ(report.ring_table, dir.file("rings.txt"));
}

// The bins must resolve the file's rings, not the built-in ones.
TEST(IceReport, BinWidthIsMeasuredAgainstTheRingFile) {
  TempDir dir;
  mtzfixture::write_mtz(dir.file("iced.mtz"), mtzfixture::wilson_file(3.0));
  write_text(dir.file("wide.txt"), "0.04 0.09\n0.16 0.25\n");  // a third: 1/d 0.0333
  hoarscan::ReportOptions options;
  options.rings_path = dir.file("wide.txt");
  options.bin_width = 0.01;  // too wide for the built-in ring 10
  EXPECT_EQ(hoarscan::analyse_file(dir.file("iced.mtz"), options).rings.size(), 2u);
  options.bin_width = 0.034;
  EXPECT_THROW(hoarscan::analyse_file(dir.file("iced.mtz"), options), std::invalid_argument);
}

TEST(IceReport, UnusableRingFilesAreRefused) {
  TempDir dir;
  mtzfixture::write_mtz(dir.file("clean.mtz"), mtzfixture::wilson_file(0.0));
  write_text(dir.file("three.txt"), "0.19 0.205\n0.3 0.31 0.32\n");
  write_text(dir.file("reversed.txt"), "0.205 0.19\n");
  write_text(dir.file("comments.txt"), "# nothing but a comment\n\n");
  const struct {
    const char* name;
    std::string file;
    std::string message;
  } cases[] = {
      {"missing", "missing.txt", "ring file: File not found"},
      {"three fields", "three.txt",
       dir.file("three.txt") + ": Error reading ice ring file..."},
      {"low above high", "reversed.txt",
       dir.file("reversed.txt") + ": Error reading ice ring"},
      {"no range", "comments.txt", dir.file("comments.txt") + ": no ring ranges"},
  };
  for (const auto& c : cases) {
    hoarscan::ReportOptions options;
    options.rings_path = dir.file(c.file);
    try {
      hoarscan::analyse_file(dir.file("clean.mtz"), options);
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const hoarscan::AnalysisError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << c.name << ": " << e.what();
    }
  }
}

}  // namespace
