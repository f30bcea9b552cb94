// Unmerged files merged on the fly against what `gemmi merge` wrote for them,
// reflection by reflection and bin by bin; the counts the data line gives; the
// MTZ check in front of unmerged MTZ; and a sweep cut into image ranges.
#include "reflections/unmerged_data.h"

#include <algorithm>  // for std::count
#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "analysis/bin_summaries.h"
#include "mtz_writer.h"
#include "reflections/reflection_data.h"
#include "temp_dir.h"
#include "util/progress_log.h"

namespace {

using hoarscan::ImageRange;
using hoarscan::ReflectionData;
using hoarscan::UnmergedData;

// The path is a std::string ending in a slash, so file names and the "gemmi_merged/" subfolder can
// be appended with plain +.
const std::string kUnmerged = std::string(KESTRIN_TEST_DATA) + "/unmerged/";

// One row describes an input file and what its reader must report. The format text is compared
// whole with SourceFormat(), so a reworded format name has to be changed here too.
struct RealFile {
  const char* name;
  const char* file;
  const char* reference;  // in gemmi_merged/
  const char* format;
  // Counted by hand from the files (awk over the records; the XDS frame is
  // ZD rounded up, as gemmi counts frames).
  unsigned long read, left_out, images;
};

// The file names carry meaning beyond the path: the test below allows 12 traded bins to a file
// whose name starts with "dials" and none to the others, so renaming a file can change how
// strictly it is checked.
const RealFile kRealFiles[] = {
    {"MTZ with batch headers", "dials_scratch_AUTOMATIC_DEFAULT_scaled_unmerged_1.mtz",
     "dials_scratch_AUTOMATIC_DEFAULT_scaled_unmerged_1.mtz", "unmerged MTZ", 12021, 0, 825},
    {"MTZ without batch headers", "abismal_conventional.mtz", "abismal_conventional.mtz",
     "unmerged MTZ", 839, 0, 3},
    {"MTZ without batch headers, M/ISYM last, SigI", "careless_pyp_off.mtz",
     "careless_pyp_off.mtz", "unmerged MTZ", 166, 0, 5},
    {"XDS_ASCII with rejected observations", "careless_XDS_ASCII.HKL",
     "careless_XDS_ASCII.mtz", "unmerged XDS_ASCII", 453, 41, 275},
    {"INTEGRATE.HKL", "careless_INTEGRATE.HKL", "careless_INTEGRATE.mtz",
     "unmerged INTEGRATE.HKL", 468, 0, 160},
    {"INTEGRATE.HKL, monoclinic", "gemmi_INTEGRATE-tiny.HKL", "gemmi_INTEGRATE-tiny.mtz",
     "unmerged INTEGRATE.HKL", 129, 0, 43},
};

// Every reflection of `reference` with a value has the same value and sigma in
// `merged`, and `merged` holds no others.
void expect_same_reflections(const ReflectionData& merged, const ReflectionData& reference,
                             const std::string& name) {
  // Both value arrays are indexed by the reflection list of their own ReflectionData. The two
  // lists may be numbered differently, so an index from the reference has to go through its HKL
  // before it can be used on the merged data.
  const auto& expected = reference.GetIsigI();
  const auto& got = merged.GetIsigI();
  const clipper::HKL_info& info = reference.GetInfo();
  int measured = 0, differing = 0;
  for (int i = 0; i < info.num_reflections(); ++i) {
    if (expected[i].missing())
      continue;
    ++measured;
    const clipper::HKL hkl = info.hkl_of(i);
    const int at = merged.GetInfo().index_of(hkl);
    // The test for at < 0 has to come first, because it keeps got[at] from being read for a
    // reflection the merged list lacks. Values are compared with no tolerance: the merge must give
    // the same floats as the reference.
    if (at < 0 || got[at].missing() || got[at].I() != expected[i].I() ||
        got[at].sigI() != expected[i].sigI())
      ++differing;
  }
  // The loop above walks the reference, so a reflection with a value in the merged data alone
  // would pass unseen there. Counting the merged side closes that gap: with 100 matches and one
  // extra, differing is 0 but the counts are 101 and 100.
  int merged_measured = 0;
  for (int i = 0; i < merged.GetInfo().num_reflections(); ++i)
    merged_measured += got[i].missing() ? 0 : 1;
  // Without this, a reference with no values at all would satisfy the other two checks with zeros.
  EXPECT_GT(measured, 0) << name;
  EXPECT_EQ(merged_measured, measured) << name;
  EXPECT_EQ(differing, 0) << name << ": of " << measured;
}

// The same bins: gemmi writes its average of the batch cells rounded (17.2532
// for 17.253185), which moves the odd reflection that lies on a bin edge into
// the next bin, so a few neighbouring bins may trade one reflection.
void expect_same_bins(const ReflectionData& merged, const ReflectionData& reference,
                      const std::string& name, unsigned long trades_allowed) {
  hoarscan::BinSummaries ours, theirs;
  // Both sides are run with the same second argument, as their bins are compared by position
  // below.
  ours.Run(merged, 0.001);
  theirs.Run(reference, 0.001);
  // The loop uses one bin count to index both summaries, so unequal counts must stop here. ASSERT
  // leaves this helper only; the calling test goes on with its next file.
  ASSERT_EQ(ours.NoBins(), theirs.NoBins()) << name;
  unsigned long traded = 0;
  for (unsigned long i = 0; i < ours.NoBins(); ++i) {
    const auto& a = ours.GetBin(i);
    const auto& b = theirs.GetBin(i);
    // A reflection that crosses a bin edge changes the size of two bins, so it counts twice: sizes
    // 20 and 20 against 19 and 21 give two trades. Mean and variance of such a bin are not
    // compared, since they cover different reflections.
    if (a.Size() != b.Size()) {
      ++traded;
      continue;
    }
    // Empty bins agree by their size alone; they have no values from which to take a mean or
    // variance.
    if (a.Size() > 0) {
      // The tolerance is relative, with a small absolute part that keeps it above zero when the
      // reference value is zero. A mean of 200 may differ by about 0.002.
      EXPECT_NEAR(a.Mean(), b.Mean(), 1e-5 * std::abs(b.Mean()) + 1e-9)
          << name << " bin " << i;
      EXPECT_NEAR(a.Var(), b.Var(), 1e-5 * std::abs(b.Var()) + 1e-9) << name << " bin " << i;
    }
  }
  EXPECT_LE(traded, trades_allowed) << name;
}

TEST(UnmergedData, RealFilesMergeAsGemmiMergeDoes) {
  // The object needs a name: an unnamed temporary would be destroyed at the end of this statement
  // instead of at the end of the test.
  const hoarscan::ScopedProgressLog quiet(nullptr);
  for (const RealFile& f : kRealFiles) {
    const UnmergedData unmerged(kUnmerged + f.file);
    EXPECT_EQ(unmerged.SourceFormat(), f.format) << f.name;
    EXPECT_TRUE(unmerged.HasImages()) << f.name;
    EXPECT_EQ(unmerged.ObservationsRead(), f.read) << f.name;
    EXPECT_EQ(unmerged.ObservationsLeftOut(), f.left_out) << f.name;
    EXPECT_EQ(unmerged.Images(), f.images) << f.name;
    ReflectionData merged;
    // Pairs have not been asked for on this object, so the comparison below is of mean
    // intensities, read through GetIsigI().
    unmerged.MergeInto(merged);
    ReflectionData reference;
    reference.Import(kUnmerged + "gemmi_merged/" + f.reference);
    expect_same_reflections(merged, reference, f.name);
    // Only the file with batch headers has gemmi's rounded average cell.
    expect_same_bins(merged, reference, f.name,
                     std::string(f.file).rfind("dials", 0) == 0 ? 12 : 0);
  }
}

// Both halves of every pair as `gemmi merge --anom` wrote them, a half missing
// in one missing in the other.
void expect_same_pairs(const ReflectionData& merged, const ReflectionData& reference,
                       const std::string& name) {
  const auto& expected = reference.GetIsigIAnom();
  const auto& got = merged.GetIsigIAnom();
  const clipper::HKL_info& info = reference.GetInfo();
  // NaN marks a missing half and is not equal to itself, so two missing halves need their own
  // test. A NaN against a number falls through to a == b, which is false, and so counts as a
  // difference.
  const auto same = [](float a, float b) {
    return (std::isnan(a) && std::isnan(b)) || a == b;
  };
  int measured = 0, differing = 0;
  for (int i = 0; i < info.num_reflections(); ++i) {
    if (expected[i].missing())
      continue;
    ++measured;
    // The pair is looked up by its HKL as the reference lists it. If merging swapped I(+) and
    // I(-), the lookup would still succeed and the four value comparisons would show the swap.
    const int at = merged.GetInfo().index_of(info.hkl_of(i));
    if (at < 0 || !same(got[at].I_pl(), expected[i].I_pl()) ||
        !same(got[at].sigI_pl(), expected[i].sigI_pl()) ||
        !same(got[at].I_mi(), expected[i].I_mi()) ||
        !same(got[at].sigI_mi(), expected[i].sigI_mi()))
      ++differing;
  }
  EXPECT_GT(measured, 0) << name;
  EXPECT_EQ(differing, 0) << name << ": of " << measured;
}

TEST(UnmergedData, AnomalousPairsMergeAsGemmiMergeAnomDoes) {
  const hoarscan::ScopedProgressLog quiet(nullptr);
  // The stem gives both paths: the input with .mtz or .HKL added, and the reference with
  // .anom.mtz. A new stem that does not start with "dials" is taken to be an .HKL file.
  for (const char* stem :
       {"dials_scratch_AUTOMATIC_DEFAULT_scaled_unmerged_1", "careless_XDS_ASCII"}) {
    const std::string name = stem;
    UnmergedData unmerged(kUnmerged + name + (name.rfind("dials", 0) == 0 ? ".mtz" : ".HKL"));
    // This has to be set before MergeInto(), which takes no argument for it; the kind of the
    // merged data is checked below to show that it took effect.
    unmerged.SetAnomalousPairs(true);
    ReflectionData merged, reference;
    unmerged.MergeInto(merged);
    reference.Import(kUnmerged + "gemmi_merged/" + name + ".anom.mtz");
    EXPECT_EQ(merged.AnalysedKind(), hoarscan::DataKind::kAnomalous) << name;
    expect_same_pairs(merged, reference, name);
  }
}

// The same reflections, each value within a float's rounding of the other:
// observations summed in another order.
void expect_close_reflections(const ReflectionData& merged, const ReflectionData& reference,
                              const std::string& name) {
  const clipper::HKL_info& info = reference.GetInfo();
  // The allowance scales with the reference value b: for 100 it is 0.0001, roughly eight steps of
  // float's relative precision. When b is zero, a must be zero as well. A NaN on one side makes
  // the comparison false.
  const auto close = [](float a, float b) {
    return (std::isnan(a) && std::isnan(b)) || std::abs(a - b) <= 1e-6f * std::abs(b);
  };
  // The reference decides which of the two arrays is compared. The kinds must agree first, as the
  // merged data is then read through the same accessor.
  const bool pairs = reference.AnalysedKind() == hoarscan::DataKind::kAnomalous;
  ASSERT_EQ(merged.AnalysedKind(), reference.AnalysedKind()) << name;
  int measured = 0, differing = 0;
  for (int i = 0; i < info.num_reflections(); ++i) {
    const int at = merged.GetInfo().index_of(info.hkl_of(i));
    if (pairs) {
      const auto& a = reference.GetIsigIAnom()[i];
      if (a.missing())
        continue;
      ++measured;
      const auto& b = merged.GetIsigIAnom()[at];
      if (at < 0 || !close(b.I_pl(), a.I_pl()) || !close(b.sigI_pl(), a.sigI_pl()) ||
          !close(b.I_mi(), a.I_mi()) || !close(b.sigI_mi(), a.sigI_mi()))
        ++differing;
    } else {
      const auto& a = reference.GetIsigI()[i];
      if (a.missing())
        continue;
      ++measured;
      const auto& b = merged.GetIsigI()[at];
      if (at < 0 || b.missing() || !close(b.I(), a.I()) || !close(b.sigI(), a.sigI()))
        ++differing;
    }
  }
  EXPECT_GT(measured, 0) << name;
  // This compares the lengths of the reflection lists, including entries without a value, so a
  // range merged along with the sweep must list as many reflections as one merged alone.
  EXPECT_EQ(merged.GetInfo().num_reflections(), info.num_reflections()) << name;
  EXPECT_EQ(differing, 0) << name << ": of " << measured;
}

TEST(UnmergedData, SweepAndRangesInOneGoAsEachAlone) {
  // The sweep as `gemmi merge` writes it, to the bit; each range as a merge
  // of its observations alone, but for the order of their sums.
  const hoarscan::ScopedProgressLog quiet(nullptr);
  // The rows cross both input formats with means and pairs, and vary the thread count from 1 to 3.
  // The reference has to match the pairs flag: the .anom.mtz files go with true.
  const struct {
    const char* file;
    const char* reference;  // in gemmi_merged/
    bool pairs;
    unsigned threads;
  } cases[] = {
      {"dials_scratch_AUTOMATIC_DEFAULT_scaled_unmerged_1.mtz",
       "dials_scratch_AUTOMATIC_DEFAULT_scaled_unmerged_1.mtz", false, 1},
      {"dials_scratch_AUTOMATIC_DEFAULT_scaled_unmerged_1.mtz",
       "dials_scratch_AUTOMATIC_DEFAULT_scaled_unmerged_1.anom.mtz", true, 3},
      {"careless_XDS_ASCII.HKL", "careless_XDS_ASCII.mtz", false, 2},
      {"careless_XDS_ASCII.HKL", "careless_XDS_ASCII.anom.mtz", true, 1},
  };
  for (const auto& c : cases) {
    const std::string name = std::string(c.file) + (c.pairs ? " pairs" : " mean") + ", " +
                             std::to_string(c.threads) + " threads";
    // The file is read into two objects, so the merges of single ranges cannot lean on anything
    // the combined merge left behind in its own object.
    UnmergedData alone(kUnmerged + c.file), together(kUnmerged + c.file);
    alone.SetAnomalousPairs(c.pairs);
    together.SetAnomalousPairs(c.pairs);
    const std::vector<ImageRange> ranges = together.RangesOfEqualObservations(4);
    // The results are sized and indexed by the number of ranges, and a shorter list would leave
    // part of the comparison undone.
    ASSERT_EQ(ranges.size(), 4u) << name;
    ReflectionData whole, reference;
    // One slot per range is made beforehand and filled by index, so the outcome does not depend on
    // the order in which the ranges are handed over. The callback moves the data out, which its
    // non-const reference permits.
    std::vector<ReflectionData> each(ranges.size());
    together.MergeSweepAndRanges(
        whole, [](ReflectionData&) {}, ranges,
        [&](std::size_t i, ReflectionData& data) { each[i] = std::move(data); }, c.threads);
    reference.Import(kUnmerged + "gemmi_merged/" + c.reference);
    if (c.pairs)
      expect_same_pairs(whole, reference, name);
    else
      expect_same_reflections(whole, reference, name);
    // Range i was cut by one object and is merged alone by the other. That works because a range
    // is given by image numbers, and both objects read the same file.
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      ReflectionData range;
      alone.MergeInto(range, ranges[i]);
      expect_close_reflections(each[i], range, name + ", range " + std::to_string(i));
    }
  }
}

TEST(UnmergedData, PairGivenAsItsFriedelMateTradesHalves) {
  // gemmi's asymmetric unit may hold a reflection's Friedel mate where
  // Clipper's holds the reflection: I(+) of one is I(-) of the other.
  ReflectionData data;
  // Each row is h, k, l and then the four values in the order of the labels. The first is given as
  // -1 -2 -3 and the second with positive indices. This space group has no inversion, so turning
  // the first into 1 2 3 makes it a Friedel mate and not a symmetry copy.
  data.SetMergedIntensities("x.mtz", "P 2ac 2ab", {50, 60, 70, 90, 90, 90},
                            {{-1, -2, -3, 10, 1, 20, 2}, {2, 3, 4, 30, 3, 40, 4}},
                            {"I(+)", "SIGI(+)", "I(-)", "SIGI(-)"}, true);
  const auto& pairs = data.GetIsigIAnom();
  // Looked up as 1 2 3, the row 10, 1, 20, 2 must read I(+) = 20 with sigma 2 and I(-) = 10: each
  // sigma travels with its intensity.
  const auto& mate = pairs[data.GetInfo().index_of(clipper::HKL(1, 2, 3))];
  EXPECT_FLOAT_EQ(mate.I_pl(), 20);
  EXPECT_FLOAT_EQ(mate.sigI_pl(), 2);
  EXPECT_FLOAT_EQ(mate.I_mi(), 10);
  // The counterpart case: 2 3 4 is already the listed reflection, so 30 and 40 stay in the halves
  // they were given in.
  const auto& kept = pairs[data.GetInfo().index_of(clipper::HKL(2, 3, 4))];
  EXPECT_FLOAT_EQ(kept.I_pl(), 30);
  EXPECT_FLOAT_EQ(kept.I_mi(), 40);
}

TEST(UnmergedData, GzippedXdsAsciiAsPlain) {
  const hoarscan::ScopedProgressLog quiet(nullptr);
  TempDir dir;
  std::ifstream plain(kUnmerged + "careless_XDS_ASCII.HKL", std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(plain)),
                         std::istreambuf_iterator<char>());
  gzFile out = gzopen(dir.file("XDS_ASCII.HKL.gz").c_str(), "wb");
  gzwrite(out, text.data(), static_cast<unsigned>(text.size()));
  // Closing writes out what zlib still holds in its buffers, so it has to come before the file is
  // read.
  gzclose(out);
  const UnmergedData gzipped(dir.file("XDS_ASCII.HKL.gz"));
  // The same two counts as in the table row for the plain file.
  EXPECT_EQ(gzipped.ObservationsRead(), 453u);
  EXPECT_EQ(gzipped.ObservationsLeftOut(), 41u);
  ReflectionData merged, reference;
  gzipped.MergeInto(merged);
  reference.Import(kUnmerged + "gemmi_merged/careless_XDS_ASCII.mtz");
  expect_same_reflections(merged, reference, "gzipped");
}

TEST(UnmergedData, MergedXdsAsciiHasNoImages) {
  TempDir dir;
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before it is opened for reading. Of its three records the last has a sigma of -1.0, which
  // gives the one observation left out and the two measured reflections expected below.
  std::ofstream(dir.file("XSCALE.HKL"))
      << "!FORMAT=XDS_ASCII    MERGE=TRUE    FRIEDEL'S_LAW=TRUE\n!SPACE_GROUP_NUMBER=19\n"
         "!UNIT_CELL_CONSTANTS= 50 60 70 90 90 90\n!NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=5\n"
         "!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_IOBS=4\n!ITEM_SIGMA(IOBS)=5\n"
         "!END_OF_HEADER\n 1 2 3 10.0 1.0\n 2 3 4 20.0 2.0\n 3 4 5 30.0 -1.0\n!END_OF_DATA\n";
  const UnmergedData merged(dir.file("XSCALE.HKL"));
  EXPECT_EQ(merged.SourceFormat(), "merged XDS_ASCII");
  EXPECT_FALSE(merged.HasImages());
  EXPECT_EQ(merged.Images(), 0u);
  EXPECT_EQ(merged.ObservationsLeftOut(), 1u);
  // Without images there is nothing to cut, and the answer is an empty list rather than an
  // exception.
  EXPECT_TRUE(merged.RangesOfEqualObservations(10).empty());
  ReflectionData data;
  merged.MergeInto(data);
  int measured = 0;
  for (int i = 0; i < data.GetInfo().num_reflections(); ++i)
    measured += data.GetIsigI()[i].missing() ? 0 : 1;
  EXPECT_EQ(measured, 2);
}

TEST(UnmergedData, RefusalsNameTheFile) {
  TempDir dir;
  // An unmerged MTZ cut short: the MTZ check stands in front of gemmi's reader.
  std::ifstream whole(kUnmerged + "abismal_conventional.mtz", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(whole)),
                          std::istreambuf_iterator<char>());
  // MTZ stores its header after the reflection data, so dropping the second half of the bytes
  // loses at least the end of the header.
  std::ofstream(dir.file("cut.mtz"), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  // M/ISYM and BATCH make this look unmerged, but the data column has type F, so the search for a
  // column of type J finds none.
  mtzfixture::MtzFile no_intensity;
  no_intensity.hkl = {{1, 2, 3}, {2, 3, 4}};
  no_intensity.columns = {{"M/ISYM", "Y", 0, {1, 1}},
                          {"BATCH", "B", 0, {1, 2}},
                          {"F", "F", 0, {10, 12}},
                          {"SIGF", "Q", 0, {1, 1}}};
  mtzfixture::write_mtz(dir.file("amplitudes.mtz"), no_intensity);
  mtzfixture::MtzFile all_rejected = no_intensity;
  // The sigmas -1 and 0 cover both sides of the rule: a sigma of exactly zero is rejected as well
  // as a negative one.
  all_rejected.columns = {{"M/ISYM", "Y", 0, {1, 1}},
                          {"BATCH", "B", 0, {1, 2}},
                          {"I", "J", 0, {10, 12}},
                          {"SIGI", "Q", 0, {-1, 0}}};
  mtzfixture::write_mtz(dir.file("rejected.mtz"), all_rejected);
  // Record numbers no int holds, on an observation that is kept.
  mtzfixture::MtzFile no_batch = all_rejected;
  // The first record is sound and the second has no BATCH, which is why the message names record
  // 2: records are counted from 1.
  no_batch.columns = {{"M/ISYM", "Y", 0, {1, 1}},
                      {"BATCH", "B", 0, {1, mtzfixture::kMissing}},
                      {"I", "J", 0, {10, 12}},
                      {"SIGI", "Q", 0, {1, 1}}};
  mtzfixture::write_mtz(dir.file("no_batch.mtz"), no_batch);
  mtzfixture::MtzFile huge_isym = no_batch;
  // Columns are addressed by position: 0 is M/ISYM and 1 is BATCH. BATCH gets valid numbers back,
  // so the refusal can come from M/ISYM alone.
  huge_isym.columns[0].values = {1e30f, 1};
  huge_isym.columns[1].values = {1, 2};
  mtzfixture::write_mtz(dir.file("huge_isym.mtz"), huge_isym);
  const struct {
    const char* name;
    std::string path;
    std::string message;
  } cases[] = {
      {"cut short", dir.file("cut.mtz"), "damaged"},
      {"no intensities", dir.file("amplitudes.mtz"), "no intensity column (type J)"},
      {"every sigma at or below zero", dir.file("rejected.mtz"),
       "no observation with a value and a sigma above zero"},
      {"a BATCH without a value", dir.file("no_batch.mtz"),
       "damaged MTZ reflection record 2: BATCH is nan, not a whole number within +-1e+09"},
      {"an M/ISYM past any record number", dir.file("huge_isym.mtz"),
       "record 1: M/ISYM is 1e+30, not a whole number within +-1e+09"},
  };
  for (const auto& c : cases) {
    try {
      UnmergedData data(c.path);
      // Reached when the constructor did not throw. It records a failure without leaving the loop,
      // so the remaining cases still run.
      ADD_FAILURE() << c.name << ": read";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      // rfind with position 0 matches at the start only, so the message must begin with the path
      // and a colon, not merely contain them.
      EXPECT_EQ(what.rfind(c.path + ": ", 0), 0u) << c.name << ": " << what;
      EXPECT_NE(what.find(c.message), std::string::npos) << c.name << ": " << what;
    }
  }
}

// An unmerged MTZ file with `counts[i].second` observations on image
// `counts[i].first`, each of a reflection of its own.
std::string write_sweep(const TempDir& dir, const std::vector<std::pair<int, int>>& counts) {
  mtzfixture::MtzFile file;
  // The reflections are made for the same cell that is written to the file, so indices and cell
  // belong together.
  const auto unique = mtzfixture::asu_reflections(19, file.cell, 2.0);
  mtzfixture::Column isym{"M/ISYM", "Y", 0, {}}, batch{"BATCH", "B", 0, {}};
  mtzfixture::Column value{"I", "J", 0, {}}, sigma{"SIGI", "Q", 0, {}};
  // The counter runs on across images, so neighbouring observations get different reflections
  // until the list is used up and starts again.
  std::size_t next = 0;
  for (const auto& image : counts)
    for (int i = 0; i < image.second; ++i) {
      file.hkl.push_back(unique[next++ % unique.size()]);  // repeats are symmetry mates
      isym.values.push_back(1);
      batch.values.push_back(static_cast<float>(image.first));
      // Intensity and sigma are the same throughout and the sigma is above zero, so no observation
      // is left out for its sigma and the range counts can be worked out from the input counts.
      value.values.push_back(100);
      sigma.values.push_back(10);
    }
  file.columns = {isym, batch, value, sigma};
  // The name is fixed, so a second call with the same directory overwrites the first file.
  const std::string path = dir.file("sweep.mtz");
  mtzfixture::write_mtz(path, file);
  return path;
}

// Writes a range as first-last:observations with a space after it, such as "1-4:40 ". The expected
// strings therefore end in a space too.
std::string text(const std::vector<ImageRange>& ranges) {
  std::string out;
  for (const ImageRange& r : ranges)
    out += std::to_string(r.first_image) + "-" + std::to_string(r.last_image) + ":" +
           std::to_string(r.observations) + " ";
  return out;
}

TEST(UnmergedData, SweepCutIntoImageRanges) {
  std::vector<std::pair<int, int>> ten_images;
  for (int image = 1; image <= 10; ++image)
    ten_images.emplace_back(image, 10);
  // Shares close on the image where the running total reaches them: 100 observations in three
  // shares give marks at 33.3 and 66.7, reached with 40 at image 4 and 70 at image 7. In the heavy
  // case half of 53 is passed at image 2, with 51. Windows of a fixed width may come out empty and
  // then give no range: images 7-8 are absent from the last case, and its final range ends at
  // image 9, the last one present.
  const struct {
    const char* name;
    std::vector<std::pair<int, int>> counts;
    int ranges;            // of equal observation counts, when above 0
    int images_per_range;  // otherwise
    std::string expected;
  } cases[] = {
      {"three shares of 100", ten_images, 3, 0, "1-4:40 5-7:30 8-10:30 "},
      {"one range", ten_images, 1, 0, "1-10:100 "},
      {"more ranges than images", {{1, 5}, {2, 5}}, 10, 0, "1-1:5 2-2:5 "},
      {"empty images go to the range before",
       {{1, 10}, {2, 10}, {10, 10}, {11, 10}},
       2,
       0,
       "1-9:20 10-11:20 "},
      {"a heavy image closes its range",
       {{1, 1}, {2, 50}, {3, 1}, {4, 1}},
       2,
       0,
       "1-2:51 3-4:2 "},
      {"four images each, last shorter", ten_images, 0, 4, "1-4:40 5-8:40 9-10:20 "},
      {"counted from the first image", {{5, 1}, {6, 1}, {9, 1}}, 0, 2, "5-6:2 9-9:1 "},
  };
  TempDir dir;
  for (const auto& c : cases) {
    // The sweep is read before the next case overwrites the file in the shared directory.
    const UnmergedData sweep(write_sweep(dir, c.counts));
    const std::vector<ImageRange> ranges = c.ranges > 0
                                               ? sweep.RangesOfEqualObservations(c.ranges)
                                               : sweep.RangesOfImages(c.images_per_range);
    EXPECT_EQ(text(ranges), c.expected) << c.name;
  }
}

TEST(UnmergedData, MoreRangesThanOnePassCarriesAreEachMergedApart) {
  // A range's index rides in a 16-bit field of gemmi's records; past that
  // many ranges, each is split off and merged on its own.
  const hoarscan::ScopedProgressLog quiet(nullptr);
  // Slightly more than 32767, the largest value a signed 16-bit number holds. Lowering it below
  // that would leave the path for too many ranges untested.
  constexpr int kImages = 32800;
  std::vector<std::pair<int, int>> one_each;
  for (int image = 1; image <= kImages; ++image)
    one_each.emplace_back(image, 1);
  TempDir dir;
  UnmergedData sweep(write_sweep(dir, one_each));
  const std::vector<ImageRange> ranges = sweep.RangesOfImages(1);
  ASSERT_EQ(ranges.size(), static_cast<std::size_t>(kImages));
  ReflectionData whole, reference;
  // The reference comes from an object of its own that merges the whole sweep by the ordinary
  // call. Writing the file again is harmless, as its contents are the same.
  UnmergedData(write_sweep(dir, one_each)).MergeInto(reference);
  // The counts start at zero, so a range that is not handed over stays at 0.
  std::vector<int> measured(ranges.size(), 0);
  sweep.MergeSweepAndRanges(
      whole, [](ReflectionData&) {}, ranges,
      [&](std::size_t i, ReflectionData& data) {
        // The count is added to, not set: a range handed over twice would reach 2. With one
        // observation per image, the right result is exactly 1 in each slot, which is what the
        // final count looks for.
        for (int r = 0; r < data.GetInfo().num_reflections(); ++r)
          measured[i] += data.GetIsigI()[r].missing() ? 0 : 1;
      },
      4);
  expect_same_reflections(whole, reference, "whole sweep");
  EXPECT_EQ(std::count(measured.begin(), measured.end(), 1), kImages);
}

}  // namespace
