// Bin summary: fields from a bin, score, outlier tests, ice-ring marks and row text.
#include "analysis/bin_summary.h"

#include <gtest/gtest.h>

#include <cmath>

#include "analysis/ice_rings.h"
#include "analysis_fixtures.h"
#include "temp_dir.h"
#include "text_lines.h"

namespace {

using analysisfixture::one_bin;
using hoarscan::BinSummary;

// The ice-ring queries throw a std::string and not a std::exception, so the tests catch that type
// and compare the whole text.
const std::string kNotSearched =
    "Error - cannot ascertain whether in ice ring without first searching for ice rings...";

TEST(BinSummary, FieldsAndScoreOfOneToFour) {
  TempDir dir;
  const auto file = one_bin(dir, {1, 2, 3, 4});
  BinSummary summary(*file.binned, 0);
  // mean 2.5, variance 1.25, standardised mean 2.5 / sqrt(1.25) = sqrt(5)
  EXPECT_EQ(summary.String(), "4\t0.04\t0.04\t0.04\t1\t4\t2.5\t1.25\t2.23607\tnan\tnan");
  EXPECT_EQ(summary.Size(), 4u);
  EXPECT_DOUBLE_EQ(summary.StandardisedMean(), std::sqrt(5.0));
  EXPECT_FALSE(summary.IsOutlier());  // no estimate yet: NaN score

  summary.SetEstimatedStandardisedMean(2);
  // The expected score is rounded to six decimals, and the tolerance is half a unit of the last
  // one.
  EXPECT_NEAR(summary.GetHoarscanScore(), 0.472136, 5e-7);  // 2 * (sqrt(5) - 2)
  EXPECT_TRUE(summary.IsOutlier());
  EXPECT_EQ(summary.String(), "4\t0.04\t0.04\t0.04\t1\t4\t2.5\t1.25\t2.23607\t2\t0.472136");
  // The pointer and reference constructors must give the same row. Both sides are built afresh
  // because the summary above already carries an estimate, which would change its last two
  // columns.
  EXPECT_EQ(BinSummary(file.binned.get(), 0).String(), BinSummary(*file.binned, 0).String());
}

TEST(BinSummary, NoSpreadGivesNoStandardisedMean) {
  const struct {
    const char* name;
    // Either list has a variance of 0: a single value equals its own mean, and so do three equal
    // ones. Dividing 5 by a zero deviation would give infinity, but the rule tested here is that
    // the result is NaN.
    std::vector<float> values;
  } cases[] = {
      {"one observation", {5}},
      {"equal values", {3, 3, 3}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto file = one_bin(dir, c.values);
    BinSummary summary(*file.binned, 0);
    EXPECT_TRUE(std::isnan(summary.StandardisedMean())) << c.name;
    const std::string row = summary.String();
    const std::vector<std::string> split = fields(row);
    ASSERT_EQ(split.size(), 11u) << row;
    EXPECT_EQ(split[7], "0") << c.name;    // var
    EXPECT_EQ(split[8], "nan") << c.name;  // std_mean
    EXPECT_EQ(split[9], "nan") << c.name;  // est_std_mean
    // The search for "nan" accepts "-nan" as well, since the sign of the score's NaN is left open
    // here.
    EXPECT_NE(split[10].find("nan"), std::string::npos) << c.name;
    EXPECT_EQ(row.find('\n'), std::string::npos) << c.name;

    // Even with an estimate the score stays NaN, because NaN carries through arithmetic. A
    // comparison with NaN is false, so such a bin is not an outlier.
    summary.SetEstimatedStandardisedMean(0);
    EXPECT_TRUE(std::isnan(summary.GetHoarscanScore())) << c.name;
    EXPECT_FALSE(summary.IsOutlier()) << c.name;
  }
}

TEST(BinSummary, OutlierIsStrictlyAboveThreshold) {
  // -1, 1, -1, 1: standardised mean 0 and four observations, so the score is
  // exactly -2 * estimate.
  TempDir dir;
  const auto file = one_bin(dir, {-1, 1, -1, 1});
  // The threshold is -1.2 and that value itself does not count, while -1.19 does. Doubling a
  // binary floating-point number is exact, so -2 * 0.6 is the same double as the literal -1.2 and
  // the boundary can be tested with plain equality.
  const struct {
    double estimate, score;
    bool outlier;
  } cases[] = {
      {0.6, -1.2, false}, {0.65, -1.3, false}, {0.595, -1.19, true},
      {0, 0, true},       {-5, 10, true},
  };
  for (const auto& c : cases) {
    BinSummary summary(*file.binned, 0);
    summary.SetEstimatedStandardisedMean(c.estimate);
    ASSERT_EQ(summary.GetHoarscanScore(), c.score);
    EXPECT_EQ(summary.IsOutlier(), c.outlier) << c.score;
  }
}

TEST(BinSummary, IceRingMarks) {
  TempDir dir;
  // h^2+k^2+l^2 = 165 in a 50 A cell: 1/d^2 = 0.066, inside ring 1.
  const auto file = one_bin(dir, {1, 2, 3, 4}, 0.066);
  BinSummary summary(*file.binned, 0);
  summary.SetEstimatedStandardisedMean(2);  // an outlier
  summary.DeleteIceRing();                  // does not count as a search
  // The unary plus turns each lambda into a function pointer. Two lambdas have different types,
  // and the braced list needs one common type.
  for (const auto& ask : {+[](const BinSummary& s) { return s.IsInIceRing(); },
                          +[](const BinSummary& s) { return s.IsOutlierInIceRing(); }}) {
    try {
      ask(summary);
      ADD_FAILURE() << "no exception before the search";
    } catch (const std::string& message) {
      EXPECT_EQ(message, kNotSearched);
    }
  }
  // The ice-ring column appears only after a search, so the row has 11 fields here and 12 further
  // down.
  EXPECT_EQ(fields(summary.String()).size(), 11u);
  EXPECT_THROW(BinSummary().IsInIceRing(), std::string);

  summary.FindIceRing(hoarscan::built_in_ice_rings());
  EXPECT_TRUE(summary.IsInIceRing());
  EXPECT_TRUE(summary.IsOutlierInIceRing());
  std::vector<std::string> split = fields(summary.String());
  ASSERT_EQ(split.size(), 12u);
  EXPECT_EQ(split[11], "1");

  // Deleting the mark after a search keeps the fact that a search took place: the queries answer
  // false instead of throwing, and the twelfth column stays, now as 0.
  summary.DeleteIceRing();
  EXPECT_FALSE(summary.IsInIceRing());
  EXPECT_FALSE(summary.IsOutlierInIceRing());
  split = fields(summary.String());
  ASSERT_EQ(split.size(), 12u);
  EXPECT_EQ(split[11], "0");

  summary.FindIceRing(hoarscan::IceRings());  // an empty table marks nothing
  EXPECT_FALSE(summary.IsInIceRing());
}

TEST(BinSummary, EmptyBin) {
  TempDir dir;
  // (5,0,0) and (7,0,0) in a 200 A cell lie in bins 2 and 3 of width 0.01.
  analysisfixture::write_intensities(dir.file("gap.mtz"), 200,
                                     {{{5, 0, 0}, 1}, {{7, 0, 0}, 2}});
  const analysisfixture::BinnedFile file(dir.file("gap.mtz"), 0.01);
  ASSERT_EQ(file.binned->NoBins(), 4u);
  BinSummary summary(*file.binned, 0);
  // start and end are the next observation's; the means and the variance are
  // the sign-carrying 0/0, the two standardised means the plain NaN.
  const std::vector<std::string> split = fields(summary.String());
  ASSERT_EQ(split.size(), 11u);
  // The start and end of 0.000625 are 25 / 40000, from (5,0,0). Only ten columns are compared as
  // text; the eleventh, the score, is checked with isnan below.
  const std::vector<std::string> expected = {"0", "0.000625", "0.000625", "-nan", "0",
                                             "0", "-nan",     "-nan",     "nan",  "nan"};
  EXPECT_EQ(std::vector<std::string>(split.begin(), split.begin() + 10), expected);
  EXPECT_TRUE(std::isnan(summary.GetHoarscanScore()));
  // A search on an empty bin still counts as one, so the query returns false and does not throw.
  summary.FindIceRing(hoarscan::built_in_ice_rings());
  EXPECT_FALSE(summary.IsInIceRing());

  try {
    // With four bins the valid indices are 0 to 3, so 4 is the first one refused, and already by
    // the constructor.
    BinSummary past_the_end(*file.binned, 4);
    ADD_FAILURE() << "no exception for bin 4";
  } catch (const std::string& message) {
    EXPECT_EQ(message, "Invalid bin selected; exceeds number of bins in this data set.");
  }
}

}  // namespace
