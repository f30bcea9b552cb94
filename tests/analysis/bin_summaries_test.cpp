// The analysis run over all bins: estimated standardised means and their gap
// filling, ice-ring marks and their filter, the ice-ring report, the spread of
// the ice-free scores, the run's failures and the per-bin table.
#include "analysis/bin_summaries.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>  // for __lsan_disable
#endif

#include <cmath>
#include <cstdlib>  // for std::system, setenv
#include <fstream>
#include <functional>
#include <locale>
#include <map>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <clipper/clipper-ccp4.h>
#include <clipper/clipper.h>

#include "analysis/bin_summary.h"
#include "analysis/binned_data.h"
#include "analysis/ice_rings.h"
#include "analysis_fixtures.h"
#include "mtz_writer.h"
#include "temp_dir.h"
#include "text_lines.h"

namespace {

using analysisfixture::standardised;
using hoarscan::BinSummaries;

// One occupied bin of a designed collection: its index at the run's bin width,
// the 1/d^2 its reflections lie at, and their values.
struct DesignedBin {
  unsigned long bin;
  double ires_squared;
  std::vector<float> values;
};

// Runs the analysis on a cubic P 1 fixture holding the designed bins, and
// checks that each landed in its bin and that the run reported no failure.
BinSummaries run_design(const TempDir& dir, float edge, double width,
                        const std::vector<DesignedBin>& design) {
  std::vector<analysisfixture::Shell> shells;
  for (const DesignedBin& bin : design)
    shells.push_back({bin.ires_squared, bin.values});
  const std::string path = dir.file("design.mtz");
  analysisfixture::write_shells(path, edge, shells);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  BinSummaries summaries(path, width);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(summaries.RunCompleted());
  for (const DesignedBin& bin : design) {
    if (bin.bin >= summaries.NoBins()) {
      ADD_FAILURE() << "no bin " << bin.bin;
      continue;
    }
    EXPECT_EQ(summaries.GetBin(bin.bin).Size(), bin.values.size())
        << "bin " << bin.bin << " at 1/d^2 " << bin.ires_squared;
  }
  return summaries;
}

// The resolution limit as Clipper reads it from the file, in the report's format.
std::string clipper_resolution_limit(const std::string& path) {
  clipper::CCP4MTZfile mtz;
  mtz.open_read(path);
  clipper::HKL_info info;
  mtz.import_hkl_info(info, true);
  mtz.close_read();
  std::ostringstream text;
  text << info.resolution().limit();
  return text.str();
}

// Each listed bin's estimate; NaN where the bin must have none.
void expect_estimates(const BinSummaries& summaries,
                      const std::map<unsigned long, double>& expected) {
  for (const auto& [bin, estimate] : expected) {
    const double actual = summaries.GetBin(bin).EstimatedStandardisedMean();
    if (std::isnan(estimate))
      EXPECT_TRUE(std::isnan(actual)) << "bin " << bin << ": " << actual;
    else
      EXPECT_NEAR(actual, estimate, 1e-9) << "bin " << bin;
  }
}

TEST(BinSummaries, WorkedExampleEstimate) {
  // Bin width 0.001 in a 100 A cell: six bins at 1/d^2 0.247, 0.248, 0.249,
  // 0.25, 0.252 and 0.253, each of two reflections with standardised means 1 to
  // 6 (0.251 would share the bin of 0.25; above the band, the last two carry no
  // weight wherever they lie). For the bin at 0.25 the band is [3, 4], the
  // kernel sigma 5 * ((0.5 + 0.001)^2 - 0.25) / 2 = 0.0025025, and the
  // normalised weights of the bins at 0.249 and 0.25 are 0.48005 and 0.51995:
  // the estimate is 3.51995.
  TempDir dir;
  const BinSummaries summaries = run_design(dir, 100, 0.001,
                                            {{496, 0.247, standardised(1, 2)},
                                             {497, 0.248, standardised(2, 2)},
                                             {498, 0.249, standardised(3, 2)},
                                             {500, 0.25, standardised(4, 2)},
                                             {501, 0.252, standardised(5, 2)},
                                             {502, 0.253, standardised(6, 2)}});
  ASSERT_EQ(summaries.NoBins(), 503u);
  EXPECT_NEAR(summaries.GetBin(500).EstimatedStandardisedMean(), 3.51995, 5e-6);
  EXPECT_EQ(summaries.GetBin(500).IResSquared(), 0.25);
}

TEST(BinSummaries, GapsAreFilledFromTheNearestEstimates) {
  // Bin width 0.01 in a 50 A cell, no bin in an ice ring. Six bins of
  // standardised mean 2, six single observations (no standardised mean, so no
  // neighbours), six bins of standardised mean 9: no window of a middle bin
  // holds more than five neighbours, so the middle bins are interpolated with
  // the step (9 - 2) / 7 = 1. Single observations before the first estimate
  // and after the last take those; empty bins are skipped.
  const std::vector<float> single = {5};
  std::vector<DesignedBin> design = {
      {55, 0.308, single},
      {58, 0.345, standardised(2, 4)},
      {59, 0.354, standardised(2, 4)},
      {60, 0.366, standardised(2, 4)},
      {61, 0.378, standardised(2, 4)},
      {62, 0.39, standardised(2, 4)},
      {63, 0.403, standardised(2, 4)},
      {64, 0.416, single},
      {65, 0.425, single},
      {66, 0.442, single},
      {67, 0.452, single},
      {68, 0.47, single},
      {69, 0.4875, single},
      {70, 0.497, standardised(9, 4)},
      {71, 0.511, standardised(9, 4)},
      {72, 0.525, standardised(9, 4)},
      {73, 0.541, standardised(9, 4)},
      {74, 0.555, standardised(9, 4)},
      {75, 0.57, standardised(9, 4)},
      {77, 0.602, single},
  };
  const double nan = NAN;
  std::map<unsigned long, double> expected = {
      {54, nan}, {55, 2}, {56, nan}, {57, nan}, {58, 2}, {63, 2}, {64, 3},   {65, 4},
      {66, 5},   {67, 6}, {68, 7},   {69, 8},   {70, 9}, {75, 9}, {76, nan}, {77, 9},
  };
  {
    TempDir dir;
    const BinSummaries summaries = run_design(dir, 50, 0.01, design);
    ASSERT_EQ(summaries.NoBins(), 78u);
    for (unsigned long bin = 0; bin < 54; ++bin)
      EXPECT_TRUE(std::isnan(summaries.GetBin(bin).EstimatedStandardisedMean())) << bin;
    expect_estimates(summaries, expected);
  }

  // With bin 64 empty, the gap 65 to 69 follows a bin without an estimate:
  // it stays without one, though the bins on either side have theirs.
  design.erase(design.begin() + 7);
  for (unsigned long bin = 64; bin <= 69; ++bin)
    expected[bin] = nan;
  TempDir dir;
  const BinSummaries summaries = run_design(dir, 50, 0.01, design);
  expect_estimates(summaries, expected);
}

// Bin width 0.005 in a 50 A cell. The ice-free bins have standardised mean 0,
// so every estimate is exactly 0 and a bin's score is sqrt(size) times its own
// standardised mean. Scores (sizes) of the ice-ring bins:
//   87, 88, 90 in ring 5, 89 empty: NaN (1), 2 (4), 2 (4)
//   102 in ring 7, 103 to 105 in ring 8, 106 in ring 9:
//   1.5 (4), -0.5 (16), 2.5 (64), -0.5 (4), 2.5 (4)
//   156 to 160 in ring 16, 161 and 162 in ring 17:
//   2, 2, -2, 2, 2, 2 (all 4), 2 (16)
// 108 to 113 are ice-free.
std::vector<DesignedBin> ring_design() {
  const std::vector<float> flat = standardised(0, 4);
  return {
      {87, 0.192, {5}},
      {88, 0.196, standardised(1, 4)},
      {90, 0.204, standardised(1, 4)},
      {102, 0.264, standardised(0.75f, 4)},
      {103, 0.268, standardised(-0.125f, 16)},
      {104, 0.273, standardised(0.3125f, 64)},
      {105, 0.277, standardised(-0.25f, 4)},
      {106, 0.283, standardised(1.25f, 4)},
      {108, 0.294, flat},
      {109, 0.2998, flat},
      {110, 0.305, flat},
      {111, 0.311, flat},
      {112, 0.3164, flat},
      {113, 0.322, flat},
      {156, 0.612, standardised(1, 4)},
      {157, 0.62, standardised(1, 4)},
      {158, 0.628, standardised(-1, 4)},
      {159, 0.636, standardised(1, 4)},
      {160, 0.642, standardised(1, 4)},
      {161, 0.653, standardised(1, 4)},
      {162, 0.66, standardised(0.5f, 16)},
  };
}

TEST(BinSummaries, IceRingSummaryRows) {
  TempDir dir;
  BinSummaries summaries = run_design(dir, 50, 0.005, ring_design());
  const std::string tail =
      "\t125000\t" + clipper_resolution_limit(dir.file("design.mtz")) + "\t0";
  // Rings 7 to 9 join into one run, numbered after its first bin; the empty
  // bin 89 splits ring 5; a NaN first score stays, as nothing compares greater
  // or less than it; a later equal score does not take an extreme's place.
  EXPECT_EQ(
      summaries.IceRingSummary(),
      (std::vector<std::string>{"5\tnan\tnan\t1\t1" + tail, "5\t2\t2\t4\t4" + tail,
                                "7\t-0.5\t2.5\t16\t64" + tail, "16\t-2\t2\t4\t4" + tail}));

  // Without the short outlying runs, 158 opens the last run, and the four
  // bins no longer marked join the six ice-free zeros: of the ten sorted
  // scores, positions 1 and 8 give the spread 2 - 0.
  summaries.FilterIceRings(3);
  const std::string filtered_tail =
      "\t125000\t" + clipper_resolution_limit(dir.file("design.mtz")) + "\t2";
  EXPECT_EQ(summaries.IceRingSummary(),
            (std::vector<std::string>{"5\tnan\tnan\t1\t1" + filtered_tail,
                                      "7\t-0.5\t2.5\t16\t64" + filtered_tail,
                                      "16\t-2\t2\t4\t4" + filtered_tail}));
}

TEST(BinSummaries, FilterIceRingsClearsShortOutlyingRuns) {
  TempDir dir;
  const BinSummaries analysed = run_design(dir, 50, 0.005, ring_design());
  // Outlying runs: 88; 90; 102-106; 156-157; 159-162. 87 (NaN) and 158 (-2)
  // are in rings but not outliers, so they are never cleared.
  const std::vector<unsigned long> ring_bins = {87,  88,  90,  102, 103, 104, 105, 106,
                                                156, 157, 158, 159, 160, 161, 162};
  const struct {
    unsigned long min_run;
    std::vector<unsigned long> marked;
  } cases[] = {
      {0, ring_bins},
      {1, ring_bins},
      {2, {87, 102, 103, 104, 105, 106, 156, 157, 158, 159, 160, 161, 162}},
      {3, {87, 102, 103, 104, 105, 106, 158, 159, 160, 161, 162}},
      {4, {87, 102, 103, 104, 105, 106, 158, 159, 160, 161, 162}},
      {5, {87, 102, 103, 104, 105, 106, 158}},
      {6, {87, 158}},
  };
  for (const auto& c : cases) {
    BinSummaries summaries = analysed;
    summaries.FilterIceRings(c.min_run);
    std::vector<unsigned long> marked;
    for (unsigned long bin = 0; bin < summaries.NoBins(); ++bin)
      if (summaries.GetBin(bin).IsInIceRing())
        marked.push_back(bin);
    EXPECT_EQ(marked, c.marked) << "FilterIceRings(" << c.min_run << ")";
  }
}

TEST(BinSummaries, NonIceSpreadTakesIceFreeScoresBetweenTheRings) {
  // Bin width 0.005 in a 50 A cell; six ice-free bins of standardised mean 0
  // below 1/d^2 0.069 give every estimate the value 0, so each score is
  // 2 * standardised mean. Counted: 0.0705 (3), 0.1 (-1) and 0.5 (6), so the
  // spread is 6 - (-1) = 7. Left out: everything at or below 0.069 (the six
  // zeros and 0.059 with 20), ring 1 at 0.066 (-10), the single observation at
  // 0.3 (NaN) and 1.1 (30), at or above 1.057.
  const std::vector<float> flat = standardised(0, 4);
  TempDir dir;
  const BinSummaries summaries = run_design(dir, 50, 0.005,
                                            {{40, 0.041, flat},
                                             {41, 0.043, flat},
                                             {42, 0.045, flat},
                                             {43, 0.0473, flat},
                                             {44, 0.0495, flat},
                                             {45, 0.0517, flat},
                                             {48, 0.059, standardised(10, 4)},
                                             {51, 0.066, standardised(-5, 4)},
                                             {53, 0.0705, standardised(1.5f, 4)},
                                             {63, 0.1, standardised(-0.5f, 4)},
                                             {109, 0.3, {5}},
                                             {141, 0.5, standardised(3, 4)},
                                             {209, 1.1, standardised(15, 4)}});
  EXPECT_EQ(summaries.GetNonIceIQR(), 7);
  EXPECT_TRUE(summaries.IceRingSummary().size() == 1u &&
              summaries.IceRingSummary()[0].substr(0, 6) == "1\t-10\t");
}

TEST(BinSummaries, FailedRunsReportOnStandardError) {
  const std::string no_data =
      "Exception encountered: Error - ReflectionData object does not contain intensities or "
      "amplitudes.";
  const struct {
    const char* name;
    std::function<void(const std::string&)> write;
    std::string failure_line;  // the last line on standard error
  } cases[] = {
      {"every value missing",
       [](const std::string& path) {
         analysisfixture::write_intensities(path, 50,
                                            {{{1, 2, 3}, NAN}, {{2, 0, 0}, 1, NAN}});
       },
       "Exception encountered: Empty BinnedData object."},
      {"no intensity or amplitude columns",
       [](const std::string& path) {
         mtzfixture::MtzFile file;
         file.hkl = {{1, 2, 3}};
         file.columns = {{"FreeR_flag", "I", 0, {1}}};
         mtzfixture::write_mtz(path, file);
       },
       no_data},
      {"centrosymmetric space group",
       [](const std::string& path) {
         mtzfixture::MtzFile file;
         file.spacegroup = 2;  // P -1
         file.hkl = {{1, 2, 3}};
         file.columns = {{"IMEAN", "J", 0, {1}}, {"SIGIMEAN", "Q", 0, {1}}};
         mtzfixture::write_mtz(path, file);
       },
       no_data},
      {"no file", [](const std::string&) {}, no_data},
      // The reader's own failure, whatever its type and text.
      {"not an MTZ file",
       [](const std::string& path) { std::ofstream(path) << "H K L I SIGI\n1 2 3 4 5\n"; },
       ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir.file("input.mtz");
    c.write(path);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    BinSummaries summaries(path, 0.001);
    testing::internal::GetCapturedStdout();
    const std::vector<std::string> errors = lines(testing::internal::GetCapturedStderr());
    ASSERT_FALSE(errors.empty()) << c.name;
    if (c.failure_line.empty())
      EXPECT_TRUE(errors.back().rfind("Exception encountered: ", 0) == 0 ||
                  errors.back() == "Unknown exception encountered.")
          << c.name << ": " << errors.back();
    else
      EXPECT_EQ(errors.back(), c.failure_line) << c.name;
    EXPECT_FALSE(summaries.RunCompleted()) << c.name;
    EXPECT_EQ(summaries.NoBins(), 0u) << c.name;
    EXPECT_TRUE(summaries.IceRingSummary().empty()) << c.name;
    EXPECT_EQ(summaries.GetNonIceIQR(), 0) << c.name;
  }
}

TEST(BinSummaries, WidthsThatAreNotPositiveGiveNoBins) {
  TempDir dir;
  const std::string path = dir.file("bin.mtz");
  analysisfixture::write_shells(path, 50, {{0.04, {1, 2, 3, 4}}});
  for (const double width : {0.0, -0.001, static_cast<double>(NAN)}) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const BinSummaries summaries(path, width);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << width;
    EXPECT_TRUE(summaries.RunCompleted()) << width;
    EXPECT_EQ(summaries.NoBins(), 0u) << width;
  }
}

TEST(BinSummaries, RunsRepeatAndAgreeOnADataSetReadElsewhere) {
  TempDir dir;
  const BinSummaries once = run_design(dir, 50, 0.005, ring_design());
  const std::string path = dir.file("design.mtz");
  testing::internal::CaptureStdout();
  BinSummaries twice(path, 0.005);
  twice.init(path, 0.005);
  BinSummaries on_data;
  const hoarscan::ReflectionData data(path);
  on_data.init("ignored", data, 0.005);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(twice.str(), once.str());
  EXPECT_EQ(on_data.str(), once.str());
  EXPECT_TRUE(on_data.RunCompleted());

  // A failed run empties the collection it ran on.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  twice.init(dir.file("missing.mtz"), 0.005);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(twice.RunCompleted());
  EXPECT_EQ(twice.NoBins(), 0u);
}

const std::string kTableHeader =
    "size\tstart\tend\tires_squared\tweakest\tstrongest\tmean\tvar\tstd_mean\test_std_mean"
    "\tscore";

TEST(BinSummaries, PerBinTable) {
  EXPECT_EQ(BinSummaries().str(), kTableHeader + "\n");

  TempDir dir;
  // (5,0,0), (7,0,0) and (13,0,0) in a 200 A cell: bins 2, 3 and 6 of width 0.01.
  analysisfixture::write_intensities(dir.file("three.mtz"), 200,
                                     {{{13, 0, 0}, 3}, {{5, 0, 0}, 1}, {{7, 0, 0}, 2}});
  const analysisfixture::BinnedFile file(dir.file("three.mtz"), 0.01);
  const hoarscan::IceRings& rings = hoarscan::built_in_ice_rings();
  const struct {
    const char* name;
    BinSummaries summaries;
    bool searched;
  } cases[] = {
      {"from binned data", BinSummaries(*file.binned), false},
      {"from a pointer", BinSummaries(file.binned.get()), false},
      {"with an ice-ring table", BinSummaries(*file.binned, rings), true},
      {"pointer with a table", BinSummaries(file.binned.get(), rings), true},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> table = lines(c.summaries.str());
    ASSERT_EQ(table.size(), 8u) << c.name;
    EXPECT_EQ(table[0], kTableHeader + (c.searched ? "\toutlier_in_ice_ring" : "")) << c.name;
    for (unsigned long bin = 0; bin < 7; ++bin) {
      EXPECT_EQ(table[bin + 1], c.summaries.GetBin(bin).String()) << c.name;
      EXPECT_EQ(fields(table[bin + 1]).size(), c.searched ? 12u : 11u) << c.name;
      // Without the run there are no estimates, so no scores.
      EXPECT_TRUE(std::isnan(c.summaries.GetBin(bin).GetHoarscanScore())) << c.name;
    }
    EXPECT_EQ(table[3].substr(0, 2), "1\t") << c.name;
    std::ostringstream streamed;
    streamed << c.summaries;
    EXPECT_EQ(streamed.str(), c.summaries.str()) << c.name;
    EXPECT_THROW(c.summaries.GetBin(7), std::out_of_range) << c.name;
  }
  EXPECT_THROW(BinSummaries(*file.binned).FilterIceRings(2), std::string);

  // After the run: the outlier column, and every bin from 0 on.
  const BinSummaries analysed = run_design(dir, 50, 0.005, ring_design());
  const std::vector<std::string> table = lines(analysed.str());
  ASSERT_EQ(table.size(), analysed.NoBins() + 1);
  EXPECT_EQ(table[0], kTableHeader + "\toutlier_in_ice_ring");
  EXPECT_EQ(table[1].substr(0, 2), "0\t");
  EXPECT_EQ(fields(table[1]).size(), 12u);
}

}  // namespace

namespace {

// Decimal commas and points grouping the thousands, as a German-style locale
// writes numbers.
struct CommaDecimals : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

// Every text the library composes reads the same whatever the client's global
// locale, and a client's stream keeps its own locale for its own numbers.
TEST(BinSummaries, TextsIgnoreTheClientsLocale) {
  TempDir dir;
  const BinSummaries summaries = run_design(dir, 50, 0.005, ring_design());
  ASSERT_TRUE(summaries.RunCompleted());
  const std::vector<std::string> rows = summaries.IceRingSummary();
  const std::string table = summaries.str();
  const std::string row = summaries.GetBin(0).String();
  std::ostringstream streamed;
  streamed << summaries.GetBin(0);

  const std::locale previous =
      std::locale::global(std::locale(std::locale::classic(), new CommaDecimals));
  std::ostringstream german;
  german.imbue(std::locale());
  german << summaries.GetBin(0) << ' ' << 1234.5;
  const std::vector<std::string> rows_german = summaries.IceRingSummary();
  const std::string table_german = summaries.str();
  const std::string row_german = summaries.GetBin(0).String();
  std::locale::global(previous);

  EXPECT_EQ(rows_german, rows);
  EXPECT_EQ(table_german, table);
  EXPECT_EQ(row_german, row);
  EXPECT_EQ(german.str(), streamed.str() + " 1.234,5");
  ASSERT_FALSE(rows.empty());
  // A cell volume of 125 000 A^3, not "125.000".
  EXPECT_EQ(fields(rows[0])[5], "125000");
}

#if defined(__SANITIZE_ADDRESS__)
struct LeaksIgnored {
  LeaksIgnored() { __lsan_disable(); }
  ~LeaksIgnored() { __lsan_enable(); }
};
#else
struct LeaksIgnored {
  LeaksIgnored() {}  // nothing to ignore without LeakSanitizer
};
#endif

// A named locale with decimal commas also sets the C library's, which the CCP4
// library parses the header with: symmetry operators and cell must still read
// as written (before, every file was refused, or Clipper never finished).
// Built from Debian's "locales" sources into a folder of the test's own.
TEST(BinSummaries, RunsTheSameUnderACLocaleWithDecimalCommas) {
  TempDir dir;
  // P 1 21 1 (an operator with a translation of 1/2) and a cell of fractions.
  const std::string path = std::string(KESTRIN_TEST_DATA) + "/qfit_1G8A.mtz";
  testing::internal::CaptureStdout();
  const BinSummaries expected(path, 0.001);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(expected.RunCompleted());
  const std::string build =
      "localedef -i de_DE -f UTF-8 '" + dir.file("de_DE.UTF-8") + "' >/dev/null 2>&1";
  if (std::system(build.c_str()) != 0)
    GTEST_SKIP() << "no localedef or de_DE sources (Debian's package 'locales')";
  setenv("LOCPATH", dir.path().c_str(), 1);
  std::locale german;
  std::locale previous;
  {
    // glibc keeps the parsed LOCPATH for good, which LeakSanitizer would report.
    const LeaksIgnored ignored;
    try {
      german = std::locale("de_DE.UTF-8");
    } catch (const std::runtime_error&) {
      unsetenv("LOCPATH");
      GTEST_SKIP() << "the de_DE.UTF-8 locale built does not load";
    }
    previous = std::locale::global(german);
  }
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const BinSummaries summaries(path, 0.001);
  testing::internal::GetCapturedStdout();
  const std::string errors = testing::internal::GetCapturedStderr();
  std::locale::global(previous);
  unsetenv("LOCPATH");
  EXPECT_EQ(errors, "");
  EXPECT_TRUE(summaries.RunCompleted());
  EXPECT_EQ(summaries.IceRingSummary(), expected.IceRingSummary());
  EXPECT_EQ(summaries.str(), expected.str());
}

TEST(BinSummaries, NullPointersAreInvalidArguments) {
  const hoarscan::BinnedData* none = nullptr;
  const hoarscan::ReflectionData* no_data = nullptr;
  const hoarscan::IceRings rings;
  BinSummaries summaries;
  hoarscan::BinSummary summary;
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"BinnedData(nullptr)", [&] { hoarscan::BinnedData binned(no_data); }},
      {"BinSummaries(nullptr)", [&] { BinSummaries made(none); }},
      {"BinSummaries(nullptr, rings)", [&] { BinSummaries made(none, rings); }},
      {"BinSummaries::Import(nullptr)", [&] { summaries.Import(none); }},
      {"BinSummary(nullptr, 0)", [&] { hoarscan::BinSummary made(none, 0); }},
      {"BinSummary::Import(nullptr, 0)", [&] { summary.Import(none, 0); }},
  };
  for (const auto& c : cases)
    EXPECT_THROW(c.second(), std::invalid_argument) << c.first;
}

}  // namespace
