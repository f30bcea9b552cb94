// ReflectionData: what it prints while reading, which kinds it finds, the anomalous
// pairs as I(+) and I(-), containers that stay attached to the object's own list,
// and real files checked against their own headers and column statistics.
#include "reflections/reflection_data.h"

#include <gtest/gtest.h>

#include <cmath>  // for std::isnan
#include <limits>

#include "mtz_writer.h"
#include "temp_dir.h"

namespace {

using hoarscan::ReflectionData;
using mtzfixture::kMissing;

// Namespace-scope strings in one source file are initialised from top to bottom, so this rule has
// to stay above kSmallBanner, whose initialiser calls banner() and reads it.
const std::string kRule(79, '_');
// The expected text when no mean-intensity pair is found. This message ends in a 0, while the two
// below end in a space; the tests compare the output byte for byte.
const std::string kNoIntensities = "\nFailed reading intensity columns: 0\n";
// This message and the next belong to the first and second step of the search for anomalous pairs.
// Their wording differs, so the expected output also shows which of the two steps found nothing.
const std::string kNoPlusPair = "\nFailed on reading I(+) and I(-) columns: \n";
const std::string kNoMinusPair = "\nFailed on reading intensity columns: \n";

// Cell and resolution are passed as finished text, not as numbers, so the tests also pin how the
// reader formats them, such as 2.49975 without trailing zeros.
std::string banner(const std::string& space_group, const std::string& cell,
                   const std::string& resolution) {
  return "\n" + kRule + "\n\n" + std::string(30, ' ') + "MTZ FILE INFORMATION\n\n" +
         "Space Group:\t\t" + space_group + "\n" + "Cell Dimensions:\t" + cell + "\n" +
         "Resolution:\t\t" + resolution + "\n";
}

// Rows "path\ttype" after the Miller indices of the base dataset.
std::string column_list(const std::vector<std::string>& data_rows) {
  // The three index columns lead the list whatever the caller passes, so data_rows[0] is expected
  // under number 3.
  std::vector<std::string> rows = {"/HKL_base/HKL_base/H\tH", "/HKL_base/HKL_base/K\tH",
                                   "/HKL_base/HKL_base/L\tH"};
  rows.insert(rows.end(), data_rows.begin(), data_rows.end());
  std::string text = "\nMTZ Data Column Labels:";
  // The number is the position in the whole file, counted from 0: H, K and L take 0 to 2. With
  // FreeR_flag in front, F is listed as 4 instead of 3.
  for (std::size_t i = 0; i < rows.size(); ++i)
    text += "\n" + std::to_string(i) + "\t" + rows[i];
  // The heading for the data section ends the column list, so the result of reading() or one of
  // the failure messages can be appended directly.
  return text + "\n" + kRule + "\n\n" + std::string(34, ' ') + "READING DATA:\n";
}

// The labels are expected bare, without the /crystal/dataset/ path that the column list shows.
// Anomalous halves use the kind "intensity" too, so their labels alone tell them from mean
// intensities.
std::string reading(const std::string& kind, const std::string& value,
                    const std::string& sigma) {
  return "\nReading " + kind + " columns: " + value + " and " + sigma + "\n";
}

// P 21 21 21, 50 x 60 x 70 A. The outermost index 0 0 28 lies at d = 2.5 A, which
// Clipper widens by 0.01 % to 2.49975 A so that it falls inside the limit.
const std::string kSmallBanner = banner("P 21 21 21", "(50, 60, 70)(90, 90, 90)", "2.49975");

// Each column must bring three values, one for each index below, in the same order. Without a
// second argument there is one default dataset, listed as /crystal/dataset/, and the columns refer
// to it as dataset 0.
mtzfixture::MtzFile small_file(const std::vector<mtzfixture::Column>& columns,
                               std::vector<mtzfixture::Dataset> datasets = {{}}) {
  mtzfixture::MtzFile file;
  file.spacegroup = 19;
  file.cell = {50, 60, 70, 90, 90, 90};
  file.datasets = std::move(datasets);
  // 0 0 28 sets the resolution: 70 / 28 = 2.5 A. Its l is even, so the screw axis along c does not
  // extinguish it. A test that replaces these indices needs a banner with another limit.
  file.hkl = {{1, 2, 3}, {2, 0, 2}, {0, 0, 28}};
  file.columns = columns;
  return file;
}

// The order of the members matters: read_capturing() fills them from a braced list, which is
// evaluated left to right, so the capture is closed before the data are copied.
struct ReadResult {
  std::string printed;
  ReflectionData data;
};

// Google Test allows one stdout capture at a time, so this must not be called while a caller has
// its own open. The constructor reports a bad file by printing and does not throw, which lets the
// capture be closed here. The object is returned as a copy, so tests that use this helper also
// depend on containers surviving a copy.
ReadResult read_capturing(const std::string& path) {
  testing::internal::CaptureStdout();
  ReflectionData data(path);
  return {testing::internal::GetCapturedStdout(), data};
}

// Clipper returns -1 for an index that is not in its list and does not look for symmetry mates
// here. Callers pass the index as the list holds it, for example 1 2 4 for a file row -1 -2 -4,
// because the result is used as a subscript unchecked.
int index_of(const ReflectionData& data, int h, int k, int l) {
  return data.GetInfo().index_of(clipper::HKL(h, k, l));
}

TEST(ReflectionData, DefaultConstructorIsEmpty) {
  const ReflectionData data;
  EXPECT_FALSE(data.FSigFExists());
  EXPECT_FALSE(data.ISigIExists());
  EXPECT_FALSE(data.ISigIAnomExists());
  EXPECT_EQ(data.GetFileID(), "");
  EXPECT_EQ(data.GetInfo().num_reflections(), 0);
}

TEST(ReflectionData, MissingFilePrintsOneLine) {
  TempDir dir;
  const std::string path = dir.file("absent.mtz");
  const ReadResult result = read_capturing(path);
  // The whole output is compared, so this also proves that neither a banner nor a column list is
  // printed before the file is found missing.
  EXPECT_EQ(result.printed,
            "Exception caught in ReflectionData constructor: File not found " + path + "\n");
  EXPECT_FALSE(result.data.FSigFExists());
  EXPECT_FALSE(result.data.ISigIExists());
  EXPECT_FALSE(result.data.ISigIAnomExists());
  // A file that cannot be found leaves the ID empty, unlike a file that is opened and then refused
  // for its space group, where the ID is already set.
  EXPECT_EQ(result.data.GetFileID(), "");
}

TEST(ReflectionData, PrintsBannerColumnsAndWhatItReads) {
  const mtzfixture::Column f{"F", "F", 0, {4, 5, 6}};
  const mtzfixture::Column sigf{"SIGF", "Q", 0, {0.4f, 0.5f, 0.6f}};
  const mtzfixture::Column imean{"IMEAN", "J", 0, {16, 25, 36}};
  const mtzfixture::Column sigimean{"SIGIMEAN", "Q", 0, {1.6f, 2.5f, 3.6f}};
  const mtzfixture::Column free{"FreeR_flag", "I", 0, {0, 1, 2}};
  const struct {
    const char* name;
    std::vector<mtzfixture::Column> columns;
    std::string expected;
    // The steps report in a fixed order: amplitudes, mean intensities, then the two anomalous
    // steps. A missing amplitude pair is passed over in silence, so the last case goes straight
    // from the column list to the intensity failure.
    bool fsigf, isigi;
  } cases[] = {
      {"amplitudes and mean intensities",
       {f, sigf, imean, sigimean},
       kSmallBanner +
           column_list({"/crystal/dataset/F\tF", "/crystal/dataset/SIGF\tQ",
                        "/crystal/dataset/IMEAN\tJ", "/crystal/dataset/SIGIMEAN\tQ"}) +
           reading("amplitude", "F", "SIGF") + reading("intensity", "IMEAN", "SIGIMEAN") +
           kNoPlusPair + kNoMinusPair,
       true,
       true},
      {"amplitudes only",
       {free, f, sigf},
       kSmallBanner +
           column_list({"/crystal/dataset/FreeR_flag\tI", "/crystal/dataset/F\tF",
                        "/crystal/dataset/SIGF\tQ"}) +
           reading("amplitude", "F", "SIGF") + kNoIntensities + kNoPlusPair + kNoMinusPair,
       true,
       false},
      {"no usable columns",
       {free},
       kSmallBanner + column_list({"/crystal/dataset/FreeR_flag\tI"}) + kNoIntensities +
           kNoPlusPair + kNoMinusPair,
       false,
       false},
  };
  for (const auto& c : cases) {
    // A new folder for each case keeps a file left by the previous case from being read if a write
    // fails.
    TempDir dir;
    const std::string path = dir.file("small.mtz");
    mtzfixture::write_mtz(path, small_file(c.columns));
    const ReadResult result = read_capturing(path);
    EXPECT_EQ(result.printed, c.expected) << c.name;
    EXPECT_EQ(result.data.FSigFExists(), c.fsigf) << c.name;
    EXPECT_EQ(result.data.ISigIExists(), c.isigi) << c.name;
    EXPECT_FALSE(result.data.ISigIAnomExists()) << c.name;
    // The ID keeps the folder and loses just the extension, so it is compared with a full path.
    EXPECT_EQ(result.data.GetFileID(), dir.file("small")) << c.name;
  }
}

TEST(ReflectionData, ReadsValuesOntoItsReflectionList) {
  TempDir dir;
  const std::string path = dir.file("small.mtz");
  mtzfixture::write_mtz(path, small_file({{"F", "F", 0, {4, kMissing, 6}},
                                          {"SIGF", "Q", 0, {0.4f, 0.5f, 0.6f}},
                                          {"IMEAN", "J", 0, {16, 25, 36}},
                                          {"SIGIMEAN", "Q", 0, {1.6f, 2.5f, kMissing}}}));
  const ReadResult result = read_capturing(path);
  const ReflectionData& data = result.data;
  // Each kind lacks one of three rows, in a different way: F itself is missing at 2 0 2, while at
  // 0 0 28 the intensity 36 is there and its sigma is not. Clipper counts both as missing, which
  // leaves 2 observations each.
  EXPECT_EQ(data.GetFsigF().num_obs(), 2);
  EXPECT_EQ(data.GetIsigI().num_obs(), 2);
  // Values are looked up by index and not by row number, since the order of Clipper's list need
  // not be that of the file.
  EXPECT_FLOAT_EQ(data.GetFsigF()[index_of(data, 0, 0, 28)].f(), 6.0f);
  EXPECT_TRUE(data.GetFsigF()[index_of(data, 2, 0, 2)].missing());
  EXPECT_FLOAT_EQ(data.GetIsigI()[index_of(data, 2, 0, 2)].I(), 25.0f);
  EXPECT_FLOAT_EQ(data.GetIsigI()[index_of(data, 1, 2, 3)].sigI(), 1.6f);
}

TEST(ReflectionData, DottedLabelsAfterPairSpanningDatasets) {
  TempDir dir;
  const std::string path = dir.file("dots.mtz");
  // The first J/Q neighbours lie in two datasets, so the pair of the second
  // dataset is read, under its whole labels.
  mtzfixture::write_mtz(
      path, small_file({{"I.1", "J", 0, {1, 2, 3}},
                        {"SIGI.1", "Q", 1, {0.1f, 0.2f, 0.3f}},
                        {"I.2", "J", 1, {7, 8, 9}},
                        {"SIGI.2", "Q", 1, {0.7f, 0.8f, 0.9f}}},
                       {{"p", "x", "one", {}, 1.0f}, {"p", "x", "two", {}, 1.0f}}));
  const ReadResult result = read_capturing(path);
  EXPECT_EQ(result.printed, kSmallBanner +
                                column_list({"/x/one/I.1\tJ", "/x/two/SIGI.1\tQ",
                                             "/x/two/I.2\tJ", "/x/two/SIGI.2\tQ"}) +
                                reading("intensity", "I.2", "SIGI.2") + kNoPlusPair +
                                kNoMinusPair);
  ASSERT_TRUE(result.data.ISigIExists());
  // 8 comes from I.2 and 0.9 below from SIGI.2. Had the pair been taken from I.1 and SIGI.1, these
  // would be 2 and 0.3.
  EXPECT_FLOAT_EQ(result.data.GetIsigI()[index_of(result.data, 2, 0, 2)].I(), 8.0f);
  EXPECT_FLOAT_EQ(result.data.GetIsigI()[index_of(result.data, 0, 0, 28)].sigI(), 0.9f);
}

// Anomalous pairs, laid out in different ways. Rows 1 2 3 (acentric), 2 0 2
// (centric, no I(-)) and -1 -2 -4, the Friedel mate of 1 2 4: its I(+) is I(-) of
// 1 2 4 on the list.
struct AnomalousCase {
  const char* name;
  std::vector<mtzfixture::Dataset> datasets;
  std::vector<mtzfixture::Column> columns;
  // Expected rows for column_list(), which adds H, K and L itself.
  std::vector<std::string> column_rows;
  // Expected texts of the two anomalous steps, in the order they are printed. Either may be a
  // successful reading or a failure message.
  std::string plus_message, minus_message;
  // Expected I(+), sigI(+), I(-), sigI(-) at 1 2 3, 2 0 2 and 1 2 4.
  std::vector<std::array<float, 4>> expected;
};

TEST(ReflectionData, AnomalousPairsBecomeIPlusAndIMinus) {
  const std::vector<mtzfixture::Dataset> one = {{"p", "x", "d", {}, 1.0f}};
  const std::vector<mtzfixture::Dataset> two = {{"p", "x", "d", {}, 1.0f},
                                                {"p", "x", "e", {}, 1.0f}};
  // The third value of each vector belongs to the file row -1 -2 -4. Stored under 1 2 4 the halves
  // change places, so plus = 40 and minus = 41 are expected as I(+) = 41 and I(-) = 40.
  const std::vector<float> plus = {10, 20, 40}, sig_plus = {1, 2, 4};
  const std::vector<float> minus = {11, kMissing, 41}, sig_minus = {1.1f, kMissing, 4.1f};
  const std::vector<std::array<float, 4>> both_pairs = {
      {10, 1, 11, 1.1f}, {20, 2, kMissing, kMissing}, {41, 4.1f, 40, 4}};
  const AnomalousCase cases[] = {
      {"both pairs in one dataset",
       one,
       {{"I(+)", "K", 0, plus},
        {"SIGI(+)", "M", 0, sig_plus},
        {"I(-)", "K", 0, minus},
        {"SIGI(-)", "M", 0, sig_minus}},
       {"/x/d/I(+)\tK", "/x/d/SIGI(+)\tM", "/x/d/I(-)\tK", "/x/d/SIGI(-)\tM"},
       reading("intensity", "I(+)", "SIGI(+)"),
       reading("intensity", "I(-)", "SIGI(-)"),
       both_pairs},
      {"pairs in two datasets",
       two,
       {{"IP", "K", 0, plus},
        {"SIGIP", "M", 0, sig_plus},
        {"IM", "K", 1, minus},
        {"SIGIM", "M", 1, sig_minus}},
       {"/x/d/IP\tK", "/x/d/SIGIP\tM", "/x/e/IM\tK", "/x/e/SIGIM\tM"},
       reading("intensity", "IP", "SIGIP"),
       reading("intensity", "IM", "SIGIM"),
       both_pairs},
      {"single pair",
       one,
       {{"I(+)", "K", 0, plus}, {"SIGI(+)", "M", 0, sig_plus}},
       {"/x/d/I(+)\tK", "/x/d/SIGI(+)\tM"},
       reading("intensity", "I(+)", "SIGI(+)"),
       kNoMinusPair,
       {{10, 1, kMissing, kMissing},
        {20, 2, kMissing, kMissing},
        {kMissing, kMissing, 40, 4}}},
      // Candidate 1 spans the datasets, so both steps land on candidate 2.
      {"both steps on the same pair",
       two,
       {{"IA", "K", 0, plus},
        {"SIGIA", "M", 1, sig_plus},
        {"IB", "K", 1, minus},
        {"SIGIB", "M", 1, sig_minus}},
       {"/x/d/IA\tK", "/x/e/SIGIA\tM", "/x/e/IB\tK", "/x/e/SIGIB\tM"},
       reading("intensity", "IB", "SIGIB"),
       reading("intensity", "IB", "SIGIB"),
       {{11, 1.1f, kMissing, kMissing},
        {kMissing, kMissing, kMissing, kMissing},
        {kMissing, kMissing, 41, 4.1f}}},
  };
  // The indices as the list holds them, in the order of the expected rows. The third is the mate
  // of the index written to the file.
  const int rows[3][3] = {{1, 2, 3}, {2, 0, 2}, {1, 2, 4}};
  for (const AnomalousCase& c : cases) {
    TempDir dir;
    const std::string path = dir.file("anomalous.mtz");
    mtzfixture::MtzFile file = small_file(c.columns, c.datasets);
    // The mate replaces 0 0 28, so an acentric reflection given by its negative index is covered.
    file.hkl = {{1, 2, 3}, {2, 0, 2}, {-1, -2, -4}};
    mtzfixture::write_mtz(path, file);
    const ReadResult result = read_capturing(path);
    // 1 2 4 is the outermost index now: 1/d^2 = 1/2500 + 4/3600 + 16/4900, so
    // d = 14.46934 A, widened to 14.46790 A.
    EXPECT_EQ(result.printed, banner("P 21 21 21", "(50, 60, 70)(90, 90, 90)", "14.4679") +
                                  column_list(c.column_rows) + kNoIntensities +
                                  c.plus_message + c.minus_message)
        << c.name;
    const ReflectionData& data = result.data;
    EXPECT_FALSE(data.FSigFExists()) << c.name;
    EXPECT_FALSE(data.ISigIExists()) << c.name;
    // The loop below reads the anomalous container by index, so the test stops here if there is
    // none.
    ASSERT_TRUE(data.ISigIAnomExists()) << c.name;
    for (int r = 0; r < 3; ++r) {
      const clipper::data32::I_sigI_ano& datum =
          data.GetIsigIAnom()[index_of(data, rows[r][0], rows[r][1], rows[r][2])];
      const float actual[4] = {datum.I_pl(), datum.sigI_pl(), datum.I_mi(), datum.sigI_mi()};
      for (int field = 0; field < 4; ++field) {
        const float expected = c.expected[r][field];
        // A NaN is unequal to everything, itself included, so a field that should be missing needs
        // a test of its own.
        if (std::isnan(expected))
          EXPECT_TRUE(std::isnan(actual[field]))
              << c.name << " row " << r << " field " << field;
        else
          EXPECT_FLOAT_EQ(actual[field], expected)
              << c.name << " row " << r << " field " << field;
      }
    }
  }
}

TEST(ReflectionData, CopiesAndReimportsKeepContainersOnTheirOwnList) {
  TempDir dir;
  const std::string first_path = dir.file("first.mtz");
  mtzfixture::write_mtz(first_path, small_file({{"F", "F", 0, {4, 5, 6}},
                                                {"SIGF", "Q", 0, {0.4f, 0.5f, 0.6f}},
                                                {"IMEAN", "J", 0, {16, 25, 36}},
                                                {"SIGIMEAN", "Q", 0, {1.6f, 2.5f, 3.6f}}}));
  // Another space group and cell, and mean intensities only.
  mtzfixture::MtzFile second =
      small_file({{"IMEAN", "J", 0, {100, 200, 300}}, {"SIGIMEAN", "Q", 0, {10, 20, 30}}});
  second.spacegroup = 4;
  second.cell = {30, 40, 50, 90, 100, 90};
  second.hkl = {{1, 1, 1}, {-2, 1, 3}, {0, 2, 0}};
  const std::string second_path = dir.file("second.mtz");
  mtzfixture::write_mtz(second_path, second);

  // Declared outside the block below so that it outlives both objects it gets its data from.
  ReflectionData assigned;
  // This capture spans the first reading and the later Import. It just keeps their output out of
  // the test log; the text is dropped.
  testing::internal::CaptureStdout();
  {
    const ReflectionData original(first_path);
    const ReflectionData copied(original);
    // Addresses are compared, not contents. A Clipper data container points to the reflection list
    // and cell it was made for, so a member-by-member copy would still point into the source
    // object and dangle once that is destroyed.
    EXPECT_EQ(&copied.GetFsigF().base_hkl_info(), &copied.GetInfo());
    EXPECT_EQ(&copied.GetIsigI().base_cell(), &copied.GetInfo().cell());
    // Assignment goes through different code from copy construction and has to attach the
    // containers again in the same way.
    assigned = copied;
  }
  // The sources are gone: lookups by index go through the container's own list.
  EXPECT_EQ(&assigned.GetIsigI().base_hkl_info(), &assigned.GetInfo());
  // A lookup by HKL goes through the container's pointer to its list, unlike the lookups by number
  // elsewhere, so it would touch freed memory if the container were still tied to a source.
  EXPECT_FLOAT_EQ(assigned.GetIsigI()[clipper::HKL(2, 0, 2)].I(), 25.0f);
  EXPECT_FLOAT_EQ(assigned.GetFsigF()[clipper::HKL(0, 0, 28)].f(), 6.0f);

  // Import on an object that already holds data has to replace the list, cell and space group
  // together with the values.
  assigned.Import(second_path);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(assigned.GetFileID(), dir.file("second"));
  EXPECT_EQ(assigned.GetInfo().spacegroup().symbol_hm(), "P 1 21 1");
  EXPECT_EQ(&assigned.GetIsigI().base_hkl_info(), &assigned.GetInfo());
  EXPECT_FLOAT_EQ(assigned.GetIsigI()[clipper::HKL(-2, 1, 3)].I(), 200.0f);
  EXPECT_EQ(assigned.GetIsigI().num_obs(), 3);
  // A kind the new file lacks is cleared: its old values belong to the old list,
  // and reading them by the new list's indices would run past their end.
  EXPECT_FALSE(assigned.FSigFExists());
  EXPECT_TRUE(assigned.ISigIExists());
  // The emptied amplitude container is attached to the new list as well, so its size and indices
  // agree with GetInfo() even though it holds no observation.
  EXPECT_EQ(&assigned.GetFsigF().base_hkl_info(), &assigned.GetInfo());
  EXPECT_EQ(assigned.GetFsigF().num_obs(), 0);
}

TEST(ReflectionData, CentrosymmetricFileIsRefusedBeforeAnyBanner) {
  TempDir dir;
  const std::string good_path = dir.file("good.mtz");
  mtzfixture::write_mtz(good_path, small_file({{"IMEAN", "J", 0, {16, 25, 36}},
                                               {"SIGIMEAN", "Q", 0, {1.6f, 2.5f, 3.6f}}}));
  mtzfixture::MtzFile centric =
      small_file({{"F", "F", 0, {4, 5, 6}}, {"SIGF", "Q", 0, {0.4f, 0.5f, 0.6f}}});
  // The centric file has amplitudes and no intensities, the good one the reverse. The flags
  // checked below therefore tell which of the two files the data came from.
  centric.spacegroup = 2;  // P -1
  const std::string centric_path = dir.file("centric.mtz");
  mtzfixture::write_mtz(centric_path, centric);

  const ReadResult refused = read_capturing(centric_path);
  EXPECT_EQ(refused.printed,
            "Exception caught in ReflectionData constructor: Centrosymmetric space group.\n");
  // The ID is set before the space group is checked, so a refused file still leaves its name in
  // the object while the list stays empty.
  EXPECT_EQ(refused.data.GetFileID(), dir.file("centric"));
  EXPECT_FALSE(refused.data.FSigFExists());
  EXPECT_EQ(refused.data.GetInfo().num_reflections(), 0);

  // Not const, because Import is called on the object inside the result.
  ReadResult result = read_capturing(good_path);
  ReflectionData& data = result.data;
  // Kept for comparison after the failed import, which must leave the list as it was.
  const int reflections = data.GetInfo().num_reflections();
  testing::internal::CaptureStdout();
  // The same refusal takes two forms: the constructor catches it and prints a line, whereas Import
  // lets the std::string reach the caller and prints nothing.
  try {
    data.Import(centric_path);
    ADD_FAILURE() << "no exception";
  } catch (const std::string& message) {
    EXPECT_EQ(message, "Centrosymmetric space group.");
  }
  // Read after the catch so that the capture is closed on the path where Import throws.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // After a refused import the object is mixed: the ID names the refused file, while list, space
  // group and intensities are still those of the good one.
  EXPECT_EQ(data.GetFileID(), dir.file("centric"));
  EXPECT_EQ(data.GetInfo().num_reflections(), reflections);
  EXPECT_EQ(data.GetInfo().spacegroup().symbol_hm(), "P 21 21 21");
  EXPECT_FALSE(data.FSigFExists());
  EXPECT_TRUE(data.ISigIExists());
}

TEST(ReflectionData, FileIdDropsTheLastExtension) {
  TempDir dir;
  // The expected IDs are full paths. For the name "scan" a dot in the folder would be the last one
  // in the path, and the case would no longer test a path without an extension.
  ASSERT_EQ(dir.path().find('.'), std::string::npos) << "the temporary folder holds a '.'";
  const mtzfixture::MtzFile file =
      small_file({{"F", "F", 0, {4, 5, 6}}, {"SIGF", "Q", 0, {0.4f, 0.5f, 0.6f}}});
  const struct {
    const char* name;
    std::string file, id;
  } cases[] = {
      {"two dots", "scan.old.mtz", "scan.old"},
      {"no dot", "scan", "scan"},
  };
  for (const auto& c : cases) {
    mtzfixture::write_mtz(dir.file(c.file), file);
    EXPECT_EQ(read_capturing(dir.file(c.file)).data.GetFileID(), dir.file(c.id)) << c.name;
  }
}

// A data set made of some of another's reflections against the one that the same
// reflections and values make alone: the list (order, classes, 1/d^2 and their
// range, limit), the values and the labels. In P 4 2 2, 0 0 4 lies on the
// fourfold and 2 0 1 and 3 3 2 in centric zones, so the classes differ; -2 -1 -5
// is held as a Friedel mate; 5 1 9, the outermost, is left out of the subset,
// which so has a limit of its own.
TEST(ReflectionData, SubsetIsWhatItsReflectionsMakeAlone) {
  constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
  // The fields are h, k, l, value, sigma, minus and sigma_minus. Position in this vector matters,
  // since the subset refers to its reflections by it.
  const std::vector<hoarscan::MergedIntensity> whole = {
      {0, 0, 4, 10, 1, 11, 1.5}, {2, 0, 1, 20, 2, kNone, kNone},
      {1, 2, 3, 30, 3, 31, 3.5}, {-2, -1, -5, 40, 4, 41, 4.5},
      {3, 3, 2, 50, 5, 51, 5.5}, {5, 1, 9, 60, 6, 61, 6.5}};
  const float none = std::numeric_limits<float>::quiet_NaN();
  // The first field is the position in whole: 0, 1, 3 and 4 are taken, 2 and 5 left out. The
  // values differ from those in whole, such as 12 for 10, so values carried over from the source
  // would show. Entry 4 has a minus half in whole but none here, so the old 51 must not survive
  // either.
  const std::vector<hoarscan::SubsetIntensity> subset = {{0, 12, 1.25f, 13, 1.75f},
                                                         {1, 22, 2.25f, none, none},
                                                         {3, 42, 4.25f, 43, 4.75f},
                                                         {4, 52, 5.25f, none, none}};
  // Exact equality, with two NaNs counted as equal. The inputs are multiples of 0.25, which a
  // float holds exactly, so no tolerance is needed.
  const auto same = [](float a, float b) {
    return a == b || (std::isnan(a) && std::isnan(b));
  };
  for (const bool pairs : {false, true}) {
    const std::string name = pairs ? "anomalous pairs" : "mean intensities";
    const std::vector<std::string> labels =
        pairs ? std::vector<std::string>{"I(+)", "SIGI(+)", "I(-)", "SIGI(-)"}
              : std::vector<std::string>{"I", "SIGI"};
    const std::array<double, 6> cell = {77.25, 77.25, 38.25, 90, 90, 90};
    ReflectionData source, made, alone;
    std::vector<bool> mates;
    // This call fills mates, which SetMergedSubset needs along with the source, so it has to come
    // first.
    source.SetMergedIntensities("x.mtz", "P 4 2", cell, whole, labels, pairs, &mates);
    made.SetMergedSubset(source, subset, mates, pairs);
    std::vector<hoarscan::MergedIntensity> by_itself;
    // Builds the reference input: indices from whole, values from the subset. An entry's position
    // must be valid in whole, as it is used unchecked as a subscript.
    for (const auto& value : subset) {
      const auto& at = whole[static_cast<std::size_t>(value.at)];
      by_itself.push_back(
          {at.h, at.k, at.l, value.value, value.sigma, value.minus, value.sigma_minus});
    }
    alone.SetMergedIntensities("x.mtz", "P 4 2", cell, by_itself, labels, pairs);

    const clipper::HKL_info& a = made.GetInfo();
    const clipper::HKL_info& b = alone.GetInfo();
    // The loop below uses one index for both lists, so unequal lengths end the test here.
    ASSERT_EQ(a.num_reflections(), b.num_reflections()) << name;
    // Without 5 1 9 the outermost reflection is -2 -1 -5: 1/d^2 = 5/77.25^2 + 25/38.25^2 =
    // 0.01793, so d is about 7.47 A, against 4.09 A for the whole set. A limit inherited from the
    // source would fail. The doubles are compared exactly, so both routes must arrive at identical
    // numbers.
    EXPECT_EQ(a.resolution().limit(), b.resolution().limit()) << name;
    EXPECT_EQ(a.invresolsq_range().min(), b.invresolsq_range().min()) << name;
    EXPECT_EQ(a.invresolsq_range().max(), b.invresolsq_range().max()) << name;
    EXPECT_EQ(a.spacegroup().symbol_hall(), b.spacegroup().symbol_hall()) << name;
    EXPECT_EQ(made.AnalysedKind(), alone.AnalysedKind()) << name;
    EXPECT_EQ(made.AnalysedLabels(), alone.AnalysedLabels()) << name;
    EXPECT_EQ(made.GetFileID(), alone.GetFileID()) << name;
    for (int i = 0; i < a.num_reflections(); ++i) {
      const std::string row = name + ", reflection " + std::to_string(i);
      // Equal indices at equal positions prove the order of the list too, which the comparison of
      // values by number relies on.
      EXPECT_EQ(a.hkl_of(i), b.hkl_of(i)) << row;
      EXPECT_EQ(a.hkl_class(i).epsilon(), b.hkl_class(i).epsilon()) << row;
      EXPECT_EQ(a.hkl_class(i).allowed(), b.hkl_class(i).allowed()) << row;
      EXPECT_EQ(a.invresolsq(i), b.invresolsq(i)) << row;
      if (pairs) {
        const auto &x = made.GetIsigIAnom()[i], &y = alone.GetIsigIAnom()[i];
        EXPECT_TRUE(same(x.I_pl(), y.I_pl()) && same(x.sigI_pl(), y.sigI_pl()) &&
                    same(x.I_mi(), y.I_mi()) && same(x.sigI_mi(), y.sigI_mi()))
            << row;
      } else {
        EXPECT_TRUE(same(made.GetIsigI()[i].I(), alone.GetIsigI()[i].I()) &&
                    same(made.GetIsigI()[i].sigI(), alone.GetIsigI()[i].sigI()))
            << row;
      }
    }
  }
}

// Non-missing values per kind, counted the way the file's own statistics count
// them (gemmi mtz -s): a column value that is not NaN.
struct RealFile {
  const char* file;
  std::string space_group;
  std::array<double, 6> cell;  // from the file's CELL record
  double d_min;                // of the outermost index, from the cell
  bool fsigf, isigi, isigi_anom;
  // A count is compared only if the flag for its kind is set, so the zeros in the table are
  // placeholders.
  int amplitudes, intensities, plus, minus;
};

// Counts one half at a time, because num_obs() gives a single number per reflection and cannot
// tell a lone I(+) from a full pair. The sigmas are not looked at, in line with counting a single
// column.
int count_present(const clipper::HKL_data<clipper::data32::I_sigI_ano>& data,
                  bool plus_half) {
  int present = 0;
  for (int i = 0; i < data.base_hkl_info().num_reflections(); ++i)
    if (!std::isnan(plus_half ? data[i].I_pl() : data[i].I_mi()))
      ++present;
  return present;
}

TEST(ReflectionData, RealFilesMatchTheirHeadersAndStatistics) {
  const RealFile files[] = {
      {"rs_HEWL_SSAD_24IDC.mtz",
       "P 43 21 2",
       {79.3439, 79.3439, 37.8099, 90, 90, 90},
       1.704556,
       false,
       true,
       true,
       0,
       12542,
       12542,
       12542},
      {"qfit_1G8A.mtz",
       "P 1 21 1",
       {46.376, 41.098, 54.168, 90, 98.26, 90},
       1.232633,
       true,
       true,
       false,
       43002,
       43002,
       0,
       0},
      {"gemmi_5e5z.mtz",
       "P 1 21 1",
       {9.643, 9.609, 19.029, 90, 101.224, 90},
       1.663965,
       true,
       true,
       false,
       403,
       403,
       0,
       0},
  };
  for (const RealFile& f : files) {
    const ReadResult result = read_capturing(std::string(KESTRIN_TEST_DATA) + "/" + f.file);
    const ReflectionData& data = result.data;
    const clipper::HKL_info& info = data.GetInfo();
    // The tab before and the line break after the name make this a match of the whole symbol and
    // not of a part of it.
    EXPECT_NE(result.printed.find("Space Group:\t\t" + f.space_group + "\n"),
              std::string::npos)
        << f.file;
    const clipper::Cell& cell = info.cell();
    // Clipper keeps cell angles in radians, so the degree accessors are needed to compare with the
    // header.
    const double read_cell[6] = {cell.a(),         cell.b(),        cell.c(),
                                 cell.alpha_deg(), cell.beta_deg(), cell.gamma_deg()};
    for (int i = 0; i < 6; ++i)
      EXPECT_NEAR(read_cell[i], f.cell[i], 1e-3) << f.file << " cell " << i;
    // The 0.01 % by which Clipper widens the limit is at most 0.00017 A for these files, well
    // inside the tolerance.
    EXPECT_NEAR(info.resolution().limit(), f.d_min, 1e-3) << f.file;
    EXPECT_EQ(data.FSigFExists(), f.fsigf) << f.file;
    EXPECT_EQ(data.ISigIExists(), f.isigi) << f.file;
    EXPECT_EQ(data.ISigIAnomExists(), f.isigi_anom) << f.file;
    if (f.fsigf) {
      EXPECT_EQ(data.GetFsigF().num_obs(), f.amplitudes) << f.file;
    }
    if (f.isigi) {
      EXPECT_EQ(data.GetIsigI().num_obs(), f.intensities) << f.file;
    }
    if (f.isigi_anom) {
      EXPECT_EQ(count_present(data.GetIsigIAnom(), true), f.plus) << f.file;
      EXPECT_EQ(count_present(data.GetIsigIAnom(), false), f.minus) << f.file;
    }
  }
}

TEST(ReflectionData, RealAnomalousFileKeepsBothHalves) {
  const ReadResult result =
      read_capturing(std::string(KESTRIN_TEST_DATA) + "/rs_HEWL_SSAD_24IDC.mtz");
  const ReflectionData& data = result.data;
  // Rows of gemmi mtz --tsv: H K L ... I(+) SIGI(+) I(-) SIGI(-).
  const struct {
    // The indices are looked up as they stand, so they must be in the form the list holds. The two
    // halves differ clearly in both rows, 206.067 against 188.523 in the first, so swapped halves
    // would fail.
    int h, k, l;
    float plus, sig_plus, minus, sig_minus;
  } rows[] = {
      {2, 1, 1, 206.067f, 3.06463f, 188.523f, 3.06159f},
      {2, 1, 2, 835.232f, 13.8427f, 904.927f, 13.8485f},
  };
  for (const auto& row : rows) {
    const clipper::data32::I_sigI_ano& datum =
        data.GetIsigIAnom()[index_of(data, row.h, row.k, row.l)];
    // gemmi prints six significant digits.
    EXPECT_NEAR(datum.I_pl(), row.plus, 1e-3) << row.h << row.k << row.l;
    // The sigmas have fewer digits before the point, so rounding costs them less: at most 0.00005
    // for 13.8427, against 0.0005 for 835.232. That allows a tolerance ten times tighter than for
    // the intensities.
    EXPECT_NEAR(datum.sigI_pl(), row.sig_plus, 1e-4) << row.h << row.k << row.l;
    EXPECT_NEAR(datum.I_mi(), row.minus, 1e-3) << row.h << row.k << row.l;
    EXPECT_NEAR(datum.sigI_mi(), row.sig_minus, 1e-4) << row.h << row.k << row.l;
  }
}

}  // namespace

namespace {

// F(+)/F(-) pairs as the pipeline reads them: the same halves as for I(+) and
// I(-), whether the pairs share a dataset or not.
TEST(ReflectionData, PipelineReadsAmplitudePairsWhereAnAnomalousDifferenceIsTypedF) {
  const std::vector<mtzfixture::Dataset> one = {{"p", "x", "d", {}, 1.0f}};
  const std::vector<mtzfixture::Dataset> two = {{"p", "x", "d", {}, 1.0f},
                                                {"p", "x", "e", {}, 1.0f}};
  const std::vector<float> plus = {10, 20, 40}, sig_plus = {1, 2, 4};
  const std::vector<float> minus = {11, kMissing, 41}, sig_minus = {1.1f, kMissing, 4.1f};
  // This pair has the types F and Q of ordinary amplitudes although it holds differences, so a
  // search by type alone would accept it.
  const std::vector<float> anom = {1, 2, 3}, sig_anom = {0.5f, 0.5f, 0.5f};
  const std::vector<std::array<float, 4>> both_pairs = {
      {10, 1, 11, 1.1f}, {20, 2, kMissing, kMissing}, {41, 4.1f, 40, 4}};
  const struct {
    const char* name;
    std::vector<mtzfixture::Dataset> datasets;
    // Dataset of both F(-) and its sigma. They move together, so each half stays a complete pair
    // within one dataset.
    int minus_dataset;
  } cases[] = {{"pairs in one dataset", one, 0}, {"pairs in two datasets", two, 1}};
  // One folder serves both cases; the second overwrites anom.mtz after the first has been read.
  TempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir.file("anom.mtz");
    mtzfixture::MtzFile file = small_file({{"F(+)", "G", 0, plus},
                                           {"SIGF(+)", "L", 0, sig_plus},
                                           {"F(-)", "G", c.minus_dataset, minus},
                                           {"SIGF(-)", "L", c.minus_dataset, sig_minus},
                                           {"ANOM", "F", 0, anom},
                                           {"SigANOM", "Q", 0, sig_anom}},
                                          c.datasets);
    // The last as its Friedel mate, which Clipper stores with the halves swapped.
    file.hkl = {{1, 2, 3}, {2, 0, 2}, {-1, -2, -4}};
    mtzfixture::write_mtz(path, file);
    ReflectionData data;
    // Import with a ColumnChoice, here a default one, selects columns by other rules than the
    // constructor, which reads the same file at the end of the loop and arrives at another kind.
    data.Import(path, hoarscan::ColumnChoice{});
    ASSERT_EQ(data.AnalysedKind(), hoarscan::DataKind::kAnomalousAmplitudes) << c.name;
    EXPECT_EQ(data.AnalysedLabels(),
              (std::vector<std::string>{"F(+)", "SIGF(+)", "F(-)", "SIGF(-)"}))
        << c.name;
    // The third index is the mate of the third file row, so its expected values are 41 and 4.1
    // from the minus columns, then 40 and 4 from the plus columns.
    const std::array<int, 3> hkl[] = {{1, 2, 3}, {2, 0, 2}, {1, 2, 4}};
    for (std::size_t r = 0; r < 3; ++r) {
      const clipper::data32::F_sigF_ano& pair =
          data.GetFsigFAnom()[index_of(data, hkl[r][0], hkl[r][1], hkl[r][2])];
      const float read[4] = {pair.f_pl(), pair.sigf_pl(), pair.f_mi(), pair.sigf_mi()};
      for (std::size_t i = 0; i < 4; ++i) {
        if (std::isnan(both_pairs[r][i]))
          EXPECT_TRUE(std::isnan(read[i])) << c.name << ", row " << r << ", field " << i;
        else
          EXPECT_EQ(read[i], both_pairs[r][i]) << c.name << ", row " << r << ", field " << i;
      }
    }
    // hoarscan's own reading takes the first F/Q pair, whatever its label.
    const ReadResult classic = read_capturing(path);
    // The same file gives ordinary amplitudes here and anomalous ones above. The two ways of
    // reading are meant to differ, so a change to the shared column search must keep both results.
    EXPECT_EQ(classic.data.AnalysedKind(), hoarscan::DataKind::kAmplitudes) << c.name;
    EXPECT_EQ(classic.data.AnalysedLabels(), (std::vector<std::string>{"ANOM", "SigANOM"}))
        << c.name;
  }
}

}  // namespace
