// Observations from a data set, resolution binning, the bin accessors and the
// per-bin statistics.
#include "analysis/binned_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>

#include "analysis_fixtures.h"
#include "mtz_writer.h"
#include "temp_dir.h"

namespace {

using analysisfixture::read_quietly;
using hoarscan::BinnedData;
using hoarscan::Observation;

// Expected from each accessor that takes a bin index. It is thrown as a std::string, so a handler
// for std::exception would not catch it.
const std::string kInvalidBin =
    "Invalid bin selected; exceeds number of bins in this data set.";

// Cubic P 1 cell with a = 200 A: (5,0,0), (7,0,0) and (13,0,0) lie at 1/d^2 of
// 0.000625, 0.001225 and 0.004225, that is 1/d of 0.025, 0.035 and 0.065.
void write_three_observations(const std::string& path) {
  // The reflections are written out of resolution order on purpose, and their values 1, 2, 3 rise
  // with 1/d^2, so a sorted result can be told from one left in file order.
  analysisfixture::write_intensities(path, 200,
                                     {{{13, 0, 0}, 3}, {{5, 0, 0}, 1}, {{7, 0, 0}, 2}});
}

// Keeps the order of the observations, so a comparison checks the sorting as well as the content.
std::vector<double> obs_values(const std::vector<Observation>& observations) {
  std::vector<double> values;
  for (const Observation& o : observations)
    values.push_back(o.obs);
  return values;
}

// NaN is unequal even to itself and its sign does not show in a comparison, so the tests compare
// the printed form instead.
std::string text_of(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

TEST(BinnedData, FreshObjectHasNoBins) {
  BinnedData binned;
  EXPECT_EQ(binned.NoBins(), 0u);
  EXPECT_TRUE(binned.GetObservations().empty());
  try {
    // Without bins even index 0 is out of range, so the call must throw and not return an iterator
    // into nothing.
    binned.begin(0);
    ADD_FAILURE() << "begin(0) did not throw";
  } catch (const std::string& message) {
    EXPECT_EQ(message, kInvalidBin);
  }
  for (const double width : {0.0, -0.5})
    binned.SetBinningRules(width);
  EXPECT_EQ(binned.NoBins(), 0u);
}

TEST(BinnedData, BinsCountFromOneOverDZero) {
  TempDir dir;
  write_three_observations(dir.file("three.mtz"));
  const auto data = read_quietly(dir.file("three.mtz"));
  // The constructor reports on stdout which columns it imports. The capture keeps that line out of
  // the test log, here and in the tests below.
  testing::internal::CaptureStdout();
  BinnedData binned(*data);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(binned.NoBins(), 0u);  // constructed, not yet binned

  const std::vector<Observation>& observations = binned.GetObservations();
  ASSERT_EQ(observations.size(), 3u);
  // The file order is 3, 1, 2, so this shows that construction alone sorts by 1/d^2, before a bin
  // width is set.
  EXPECT_EQ(obs_values(observations), (std::vector<double>{1, 2, 3}));
  EXPECT_FLOAT_EQ(observations[0].ires_squared, 0.000625);
  EXPECT_FLOAT_EQ(observations[1].ires_squared, 0.001225);
  EXPECT_FLOAT_EQ(observations[2].ires_squared, 0.004225);

  // The width divides 1/d and not 1/d^2: 0.025, 0.035 and 0.065 over 0.01 give the indices 2, 3
  // and 6. The count is the highest index plus one, so the empty bins 0, 1, 4 and 5 exist too.
  binned.SetBinningRules(0.01);
  ASSERT_EQ(binned.NoBins(), 7u);  // bins 2, 3 and 6 hold one each
  const auto first = observations.begin();
  const struct {
    // These are offsets from the first observation. In a filled bin last is end - 1. In an empty
    // bin begin, end and last all point at the first observation of the next filled bin, so last
    // must not be read as a member before the size is checked: bins 4 and 5 give offset 2, which
    // belongs to bin 6.
    long begin, end, last, size;
  } bins[] = {
      {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 1, 0, 1}, {1, 2, 1, 1},
      {2, 2, 2, 0}, {2, 2, 2, 0}, {2, 3, 2, 1},
  };
  unsigned long total = 0;
  for (unsigned long bin = 0; bin < 7; ++bin) {
    EXPECT_EQ(binned.begin(bin) - first, bins[bin].begin) << "bin " << bin;
    EXPECT_EQ(binned.end(bin) - first, bins[bin].end) << "bin " << bin;
    EXPECT_EQ(binned.last(bin) - first, bins[bin].last) << "bin " << bin;
    EXPECT_EQ(binned.GetBinsize(bin), static_cast<unsigned long>(bins[bin].size))
        << "bin " << bin;
    total += binned.GetBinsize(bin);
  }
  // The sizes must add up to the whole, so that no observation is dropped at a bin edge or counted
  // in two bins.
  EXPECT_EQ(total, observations.size());

  // Widths that are not positive keep the bins; a new width rebins.
  for (const double width : {0.0, -1.0, static_cast<double>(NAN)}) {
    binned.SetBinningRules(width);
    EXPECT_EQ(binned.NoBins(), 7u) << width;
  }
  // All three 1/d values are below 0.1, so they fall together into bin 0.
  binned.SetBinningRules(0.1);
  EXPECT_EQ(binned.NoBins(), 1u);
  EXPECT_EQ(binned.GetBinsize(0), 3u);
}

TEST(BinnedData, InvalidBinThrowsFromEveryAccessor) {
  TempDir dir;
  write_three_observations(dir.file("three.mtz"));
  const auto data = read_quietly(dir.file("three.mtz"));
  testing::internal::CaptureStdout();
  BinnedData binned(data.get());
  testing::internal::GetCapturedStdout();
  binned.SetBinningRules(0.01);
  testing::internal::CaptureStdout();
  // Indices run from 0 to NoBins() - 1, so the count itself, 7 here, is the first invalid index.
  const unsigned long bin = binned.NoBins();
  const struct {
    const char* name;
    // The accessors return different types. Wrapping each in a lambda that drops the result lets
    // one table hold them all.
    std::function<void()> call;
  } cases[] = {
      {"begin", [&] { binned.begin(bin); }},
      {"end", [&] { binned.end(bin); }},
      {"last", [&] { binned.last(bin); }},
      {"GetBinsize", [&] { binned.GetBinsize(bin); }},
      {"MeanObs", [&] { binned.MeanObs(bin); }},
      {"MeanIResSquared", [&] { binned.MeanIResSquared(bin); }},
      {"VarObs", [&] { binned.VarObs(bin); }},
      {"GetBinSortedByStrength", [&] { binned.GetBinSortedByStrength(bin); }},
      {"ConfidenceInterval", [&] { binned.ConfidenceInterval(bin); }},
      {"PrintBin", [&] { binned.PrintBin(bin); }},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.name << " did not throw";
    } catch (const std::string& message) {
      EXPECT_EQ(message, kInvalidBin) << c.name;
    }
  }
  // The capture has been open during all the calls, so this also shows that PrintBin checks the
  // index before it writes anything.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(BinnedData, TakesIntensitiesThenAnomalousThenAmplitudes) {
  using mtzfixture::Column;
  // Each column holds a single value for the one reflection, and the data values all differ, so
  // the observations that come out show which columns were read.
  const Column f{"F", "F", 0, {10}}, sigf{"SIGF", "Q", 0, {1}};
  const Column i{"IMEAN", "J", 0, {20}}, sigi{"SIGIMEAN", "Q", 0, {1}};
  const Column iplus{"I(+)", "K", 0, {30}}, sigiplus{"SIGI(+)", "M", 0, {1}};
  const Column iminus{"I(-)", "K", 0, {40}}, sigiminus{"SIGI(-)", "M", 0, {1}};
  const Column free_r{"FreeR_flag", "I", 0, {1}};
  const Column fplus{"F(+)", "G", 0, {50}}, sigfplus{"SIGF(+)", "L", 0, {1}};
  const Column fminus{"F(-)", "G", 0, {60}}, sigfminus{"SIGF(-)", "L", 0, {1}};
  const Column anom{"ANOM", "F", 0, {5}}, siganom{"SigANOM", "Q", 0, {1}};
  const struct {
    const char* name;
    std::vector<Column> columns;
    std::string printed;
    std::vector<double> obs;
    bool pipeline = false;  // read with the pipeline's choice of columns
  } cases[] = {
      {"amplitudes and intensities",
       {f, sigf, i, sigi},
       "\nImporting merged intensities with sigmas from ReflectionData.\n",
       {20}},
      {"all three kinds",
       {f, sigf, i, sigi, iplus, sigiplus, iminus, sigiminus},
       "\nImporting merged intensities with sigmas from ReflectionData.\n",
       {20}},
      {"anomalous and amplitudes",
       {f, sigf, iplus, sigiplus, iminus, sigiminus},
       "Merged intensities not available... importing I(+) and I(-) from ReflectionData.\n",
       {30, 40}},
      {"amplitudes only",
       {free_r, f, sigf},
       "Intensities not available... importing amplitudes from ReflectionData.\n",
       {10}},
      {"amplitude pairs beside a difference typed F",
       {fplus, sigfplus, fminus, sigfminus, anom, siganom},
       "Intensities and mean amplitudes not available... importing F(+) and F(-) from "
       "ReflectionData.\n",
       {50, 60},
       true},
      {"the same as hoarscan reads it",
       {fplus, sigfplus, fminus, sigfminus, anom, siganom},
       "Intensities not available... importing amplitudes from ReflectionData.\n",
       {5}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    mtzfixture::MtzFile file;
    file.spacegroup = 1;
    file.hkl = {{1, 2, 3}};
    file.columns = c.columns;
    mtzfixture::write_mtz(dir.file("kinds.mtz"), file);
    auto data = read_quietly(dir.file("kinds.mtz"));
    // Importing again with a ColumnChoice replaces what read_quietly loaded from the same file.
    // The last two cases have identical columns and differ only in this step: with it the pair 50
    // and 60 is taken, without it the difference column of type F is read as an amplitude and
    // gives 5.
    if (c.pipeline) {
      testing::internal::CaptureStdout();
      data->Import(dir.file("kinds.mtz"), hoarscan::ColumnChoice{});
      testing::internal::GetCapturedStdout();
    }
    // This capture starts after the reading is done, so it holds only what the constructor prints,
    // and the text can be compared in full.
    testing::internal::CaptureStdout();
    const BinnedData binned(*data);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.name;
    std::vector<double> obs = obs_values(binned.GetObservations());
    std::sort(obs.begin(), obs.end());  // the halves of a pair share their 1/d^2
    EXPECT_EQ(obs, c.obs) << c.name;
  }

  mtzfixture::MtzFile file;
  file.spacegroup = 1;
  file.hkl = {{1, 2, 3}};
  // The free-R flag has column type I, which is neither an intensity nor an amplitude, so nothing
  // is left to import.
  file.columns = {free_r};
  mtzfixture::write_mtz(dir.file("none.mtz"), file);
  const auto data = read_quietly(dir.file("none.mtz"));
  testing::internal::CaptureStdout();
  try {
    BinnedData binned(*data);
    ADD_FAILURE() << "no exception without usable columns";
  } catch (const std::string& message) {
    EXPECT_EQ(message,
              "Error - ReflectionData object does not contain intensities or amplitudes.");
  }
  // The failure is reported by the exception alone; no import message may be printed for data that
  // was not there.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(BinnedData, MissingValuesNeverBecomeObservations) {
  // A value counts only if both it and its sigma are present and finite. The halves of an
  // anomalous pair are judged separately, so losing one keeps the other. The sign of an intensity
  // and a zero sigma do not matter.
  const float nan = mtzfixture::kMissing;
  const float inf = INFINITY;
  const struct {
    const char* name;
    std::vector<std::string> types;  // value and sigma types, pair by pair
    std::vector<float> values;       // in the same order
    std::vector<double> obs;
  } cases[] = {
      {"intensity kept", {"J", "Q"}, {5, 1}, {5}},
      {"negative intensity, zero sigma kept", {"J", "Q"}, {-3, 0}, {-3}},
      {"intensity sigma missing", {"J", "Q"}, {5, nan}, {}},
      {"intensity infinite", {"J", "Q"}, {inf, 1}, {}},
      {"intensity sigma infinite", {"J", "Q"}, {5, inf}, {}},
      {"amplitude sigma missing", {"F", "Q"}, {5, nan}, {}},
      {"amplitude infinite", {"F", "Q"}, {inf, 1}, {}},
      {"both halves", {"K", "M", "K", "M"}, {5, 1, 6, 1}, {5, 6}},
      {"I(-) missing", {"K", "M", "K", "M"}, {5, 1, nan, 1}, {5}},
      {"I(+) missing", {"K", "M", "K", "M"}, {nan, 1, 6, 1}, {6}},
      {"both halves missing", {"K", "M", "K", "M"}, {nan, 1, nan, 1}, {}},
      {"sigI(-) missing", {"K", "M", "K", "M"}, {5, 1, 6, nan}, {5}},
      // Clipper's reader already takes an infinite value in the file for a
      // missing one; these rows check that nothing on the way gives it back.
      {"I(-) infinite", {"K", "M", "K", "M"}, {5, 1, inf, 1}, {5}},
      {"sigI(+) infinite", {"K", "M", "K", "M"}, {5, inf, 6, 1}, {6}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    mtzfixture::MtzFile file;
    file.spacegroup = 1;
    // With one reflection in the file, the expected list is exactly the set of values that
    // survive: none, one, or both halves of a pair.
    file.hkl = {{1, 2, 3}};
    for (std::size_t k = 0; k < c.types.size(); ++k)
      file.columns.push_back({"C" + std::to_string(k), c.types[k], 0, {c.values[k]}});
    mtzfixture::write_mtz(dir.file("missing.mtz"), file);
    const auto data = read_quietly(dir.file("missing.mtz"));
    testing::internal::CaptureStdout();
    const BinnedData binned(*data);
    testing::internal::GetCapturedStdout();
    std::vector<double> obs = obs_values(binned.GetObservations());
    std::sort(obs.begin(), obs.end());
    EXPECT_EQ(obs, c.obs) << c.name;
    // Both halves come from the same reflection and must carry exactly the same 1/d^2. If no
    // observation survived, the loop body does not run, so front() is never called on an empty
    // vector.
    for (const Observation& o : binned.GetObservations())
      EXPECT_EQ(o.ires_squared, binned.GetObservations().front().ires_squared) << c.name;
  }
}

// Gives 1 to n in scrambled order, so that an interval taken without sorting by strength would
// fail. The generator is seeded with n, which makes the order repeatable from run to run.
std::vector<float> shuffled_range(int n) {
  std::vector<float> values;
  for (int v = 1; v <= n; ++v)
    values.push_back(static_cast<float>(v));
  std::shuffle(values.begin(), values.end(), std::mt19937(n));
  return values;
}

TEST(BinnedData, BinStatistics) {
  const struct {
    const char* name;
    std::vector<float> values;
    // For 1 to n with divisor n the variance is (n^2 - 1) / 12, so n = 20 gives 399 / 12 = 33.25.
    // In the rows from 20 values up, the bounds are the values of rank n / 20, rounded down,
    // counted from either end: 39 gives rank 1 and the full range, 40 gives rank 2 and so 2 to 39,
    // and 100 gives rank 5 and so 5 to 96.
    double mean, var, lower, upper;
  } cases[] = {
      {"one value", {5}, 5, 0, 5, 5},
      {"1 to 4, divisor n", {3, 1, 4, 2}, 2.5, 1.25, 1, 4},
      {"1 to 20: full range", shuffled_range(20), 10.5, 399.0 / 12, 1, 20},
      {"1 to 21", shuffled_range(21), 11, 440.0 / 12, 1, 21},
      {"1 to 39: still the full range", shuffled_range(39), 20, 1520.0 / 12, 1, 39},
      {"1 to 40", shuffled_range(40), 20.5, 1599.0 / 12, 2, 39},
      {"1 to 100", shuffled_range(100), 50.5, 9999.0 / 12, 5, 96},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const analysisfixture::BinnedFile bin = analysisfixture::one_bin(dir, c.values);
    const BinnedData& binned = *bin.binned;
    // If the values were spread over several bins, the statistics of bin 0 would describe only
    // some of them, so the test stops here in that case.
    ASSERT_EQ(binned.NoBins(), 1u) << c.name;
    ASSERT_EQ(binned.GetBinsize(0), c.values.size()) << c.name;
    EXPECT_DOUBLE_EQ(binned.MeanObs(0), c.mean) << c.name;
    EXPECT_DOUBLE_EQ(binned.VarObs(0), c.var) << c.name;
    const std::pair<double, double> interval = binned.ConfidenceInterval(0);
    // Exact comparison works because the bounds are observed values and are not interpolated
    // between neighbours.
    EXPECT_EQ(interval.first, c.lower) << c.name;
    EXPECT_EQ(interval.second, c.upper) << c.name;
  }
}

TEST(BinnedData, MeanResolutionOfOneShell) {
  // h^2+k^2+l^2 = 100 in a 50 A cell: 1/d^2 = 0.04 for all four reflections.
  TempDir dir;
  const analysisfixture::BinnedFile bin = analysisfixture::one_bin(dir, {1, 2, 3, 4});
  // The expected value is the float 0.04 widened to double. It differs from the double 0.04 by far
  // more than the few units in the last place that EXPECT_DOUBLE_EQ allows.
  EXPECT_DOUBLE_EQ(bin.binned->MeanIResSquared(0), static_cast<double>(0.04f));
}

TEST(BinnedData, EmptyBinStatisticsAreNaN) {
  TempDir dir;
  write_three_observations(dir.file("three.mtz"));
  const auto data = read_quietly(dir.file("three.mtz"));
  testing::internal::CaptureStdout();
  BinnedData binned(*data);
  testing::internal::GetCapturedStdout();
  binned.SetBinningRules(0.01);
  testing::internal::CaptureStdout();
  binned.PrintBin(0);
  // An empty bin is still a valid bin: PrintBin writes nothing and does not throw.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // The 0/0 of an empty bin is the default NaN, which carries the sign bit.
  for (const double value : {binned.MeanObs(0), binned.MeanIResSquared(0), binned.VarObs(0)})
    EXPECT_EQ(text_of(value), "-nan");
  // Unlike the means, the interval of an empty bin is a pair of zeros and not NaN. A caller that
  // must tell it from a real interval at zero has to look at the bin size.
  EXPECT_EQ(binned.ConfidenceInterval(0), std::make_pair(0.0, 0.0));
  EXPECT_TRUE(binned.GetBinSortedByStrength(0).empty());
}

TEST(BinnedData, SortingByStrengthLeavesTheBinInPlace) {
  TempDir dir;
  // 1/d^2 = 0.010, 0.011, ... 0.014 in a 100 A cell, values falling as it rises.
  analysisfixture::write_shells(
      dir.file("falling.mtz"), 100,
      {{0.010, {5}}, {0.011, {4}}, {0.012, {3}}, {0.013, {2}}, {0.014, {1}}});
  const auto data = read_quietly(dir.file("falling.mtz"));
  testing::internal::CaptureStdout();
  BinnedData binned(*data);
  testing::internal::GetCapturedStdout();
  // The largest 1/d is sqrt(0.014), about 0.118, so a width of 1 puts all five observations in one
  // bin.
  binned.SetBinningRules(1);
  // The sorted list is a copy. Sorting the stored observations themselves would destroy the
  // resolution order that the bin ranges are built on, which the second check guards against.
  EXPECT_EQ(obs_values(binned.GetBinSortedByStrength(0)),
            (std::vector<double>{1, 2, 3, 4, 5}));
  EXPECT_EQ(obs_values(binned.GetObservations()), (std::vector<double>{5, 4, 3, 2, 1}));
}

TEST(BinnedData, RealFileIsSortedAndWhole) {
  // Expected figures from `gemmi mtz -s`: IOBS present in all 43002 rows,
  // min -147.1, max 2.199e+05, mean 4540.4.
  const analysisfixture::BinnedFile file(KESTRIN_TEST_DATA "/qfit_1G8A.mtz", 10);
  const BinnedData& binned = *file.binned;
  const std::vector<Observation>& observations = binned.GetObservations();
  EXPECT_EQ(observations.size(), 43002u);
  // Checks the order with the library's own comparison function over the whole file, where the
  // small tests above have only a few observations.
  EXPECT_TRUE(std::is_sorted(observations.begin(), observations.end(),
                             hoarscan::CompareObservationsByResolution));
  // A width of 10 is larger than any 1/d in the file, so the statistics of bin 0 are those of the
  // whole data set and can be compared with the quoted figures.
  ASSERT_EQ(binned.NoBins(), 1u);
  EXPECT_NEAR(binned.MeanObs(0), 4540.4, 0.05);
  const std::vector<Observation> by_strength = binned.GetBinSortedByStrength(0);
  // The sort is ascending, so the front is the minimum and the back the maximum. The tolerances
  // are half a unit of the last digit quoted: 0.05 for -147.1 and 50 for 2.199e+05.
  EXPECT_NEAR(by_strength.front().obs, -147.1, 0.05);
  EXPECT_NEAR(by_strength.back().obs, 2.199e5, 50);
}

TEST(BinnedData, PrintBinWritesOneLinePerObservation) {
  TempDir dir;
  // (2,0,0) and (0,2,0) in an 8 A cell both lie at 1/d^2 = 4/64.
  analysisfixture::write_intensities(dir.file("print.mtz"), 8,
                                     {{{2, 0, 0}, 12.5f, 3.25f}, {{0, 2, 0}, -1, 2}});
  const auto data = read_quietly(dir.file("print.mtz"));
  testing::internal::CaptureStdout();
  BinnedData binned(*data);
  // Both reflections lie at 1/d = 0.25, well inside a first bin of width 1.
  binned.SetBinningRules(1);
  // Closing the first capture throws the import message away, so the next one holds nothing but
  // the lines from PrintBin.
  testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  binned.PrintBin(0);
  // Each line holds the value, its sigma and 1/d^2, separated by tabs.
  const std::string printed = testing::internal::GetCapturedStdout();
  // Equal 1/d^2 leaves the order of the two open.
  EXPECT_TRUE(printed == "12.5\t3.25\t0.0625\n-1\t2\t0.0625\n" ||
              printed == "-1\t2\t0.0625\n12.5\t3.25\t0.0625\n")
      << printed;
}

}  // namespace

namespace {

// The three observations, of 1/d up to 0.065, with a width of 1e-8 make
// about 6 500 000 bins; 1e-9 and below make more than the limit, and 1e-300 would
// overflow the bin index.
TEST(BinnedData, WidthsThatMakeTooManyBinsAreRefused) {
  TempDir dir;
  write_three_observations(dir.file("three.mtz"));
  const std::unique_ptr<hoarscan::ReflectionData> data = read_quietly(dir.file("three.mtz"));
  testing::internal::CaptureStdout();
  BinnedData binned(*data);
  testing::internal::GetCapturedStdout();
  binned.SetBinningRules(0.01);
  ASSERT_EQ(binned.NoBins(), 7u);
  // The size in the message is the largest 1/d over the width: 0.065 / 1e-9 = 6.5e+07. The last
  // literal is the smallest positive double, hence its printed form 4.94066e-324, and the quotient
  // overflows to infinity. The limit has to be tested on the floating-point quotient, because
  // converting such values to an integer is undefined.
  const struct {
    double width;
    const char* message;
  } cases[] = {
      {1e-9,
       "Error - a bin width of 1e-09 1/A makes 6.5e+07 bins, more than the 10000000 "
       "allowed."},
      {1e-300,
       "Error - a bin width of 1e-300 1/A makes 6.5e+298 bins, more than the "
       "10000000 allowed."},
      {5e-324,
       "Error - a bin width of 4.94066e-324 1/A makes inf bins, more than the "
       "10000000 allowed."},
  };
  for (const auto& c : cases) {
    try {
      // The width must be refused before the existing bins are touched, as the count of 7 is
      // checked again after each failure.
      binned.SetBinningRules(c.width);
      ADD_FAILURE() << c.width << ": no exception";
    } catch (const std::invalid_argument& e) {
      // A refused width is reported with std::invalid_argument, while an invalid bin index throws
      // a std::string. A caller that wants to handle both needs two handlers.
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(binned.NoBins(), 7u) << c.width;  // the bins as they were
  }
  binned.SetBinningRules(1e-8);  // 0.065 / 1e-8 falls just short of 6 500 000
  // The quotient rounds down to the index 6 499 999, and one more makes the count. That is below
  // the limit of 10 000 000, so the width is accepted.
  EXPECT_EQ(binned.NoBins(), 6500000u);
}

// Bins of an earlier, larger data set would index past the new observations.
TEST(BinnedData, ImportRebuildsTheBins) {
  TempDir dir;
  const std::string large = dir.file("large.mtz"), small = dir.file("small.mtz");
  std::vector<analysisfixture::Reflection> many;
  // Gives 39 reflections with 1/d from 0.005 to 0.195, so the first data set has both more bins
  // and more observations than the second.
  for (int h = 1; h <= 39; ++h)
    many.push_back({{h, 0, 0}, static_cast<float>(h)});
  analysisfixture::write_intensities(large, 200, many);
  write_three_observations(small);
  const std::unique_ptr<hoarscan::ReflectionData> data = read_quietly(large);
  testing::internal::CaptureStdout();
  BinnedData binned(*data);
  testing::internal::GetCapturedStdout();
  binned.SetBinningRules(0.01);
  EXPECT_EQ(binned.NoBins(), 20u);  // 1/d of 39/200 = 0.195 lies in bin 19
  testing::internal::CaptureStdout();
  // The order matters: the data object is refilled first, then binned.Import() reads from that
  // same object again. This means the data object has to outlive the bins built on it. No width is
  // set again, so the 7 bins checked next show that 0.01 was remembered and applied to the new
  // observations.
  data->Import(small);
  binned.Import();
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(binned.NoBins(), 7u);
  // The last bin must end exactly at the end of the new list. Ranges kept from the 39 earlier
  // observations would reach past the 3 that are left.
  EXPECT_EQ(binned.end(6), binned.GetObservations().end());
  // Bin 6 holds only (13,0,0), whose value is 3, so its mean shows that the bin refers to the new
  // data.
  EXPECT_EQ(binned.MeanObs(6), 3);
  EXPECT_EQ(binned.GetBinsize(2) + binned.GetBinsize(3) + binned.GetBinsize(6), 3u);
}

}  // namespace
