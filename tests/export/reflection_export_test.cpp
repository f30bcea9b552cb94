// Reflection text export: line layout and number format, which reflections are
// left out, file names, and the choice of writer made by ReflectionData::Write.
#include "export/reflection_export.h"

#include <gtest/gtest.h>

#include <algorithm>  // for std::sort
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "file_bytes.h"
#include "file_size_limit.h"
#include "mtz_writer.h"
#include "reflections/reflection_data.h"
#include "temp_dir.h"

namespace {

using clipper::data32::F_sigF;
using clipper::data32::I_sigI;
using mtzfixture::kMissing;

// The export has to drop an infinite value just as it drops a missing one, so the cases below feed
// it both.
constexpr float kInfinite = std::numeric_limits<float>::infinity();

// The lines of a text, sorted, for files whose order is the generated list's.
std::vector<std::string> sorted_lines(const std::string& text) {
  // Sorting keeps duplicates, so a line written twice still shows up as a difference. The blank
  // line that closes an export comes back from getline as one empty string and is compared too,
  // though its position at the end is lost.
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// P 21 21 21, 50 x 60 x 70 A: 1 2 3 is acentric with epsilon 1 and
// 1/d^2 = 1/2500 + 4/3600 + 9/4900; 2 0 2 is centric with epsilon 1 and
// 1/d^2 = 4/2500 + 4/4900; 0 0 28 is centric with epsilon 2 and 1/d^2 = 0.16.
class SmallList : public testing::Test {
 protected:
  void SetUp() override {
    // The 2.0 A limit is 1/d^2 = 0.25, above the largest value used here, 0.16 for 0 0 28.
    info.init(clipper::Spacegroup(clipper::Spgr_descr(19)),
              clipper::Cell(clipper::Cell_descr(50, 60, 70)), clipper::Resolution(2.0));
    const std::vector<clipper::HKL> indices = {clipper::HKL(1, 2, 3), clipper::HKL(2, 0, 2),
                                               clipper::HKL(0, 0, 28)};
    info.add_hkl_list(indices);
    // The expected lines follow this order.
    ASSERT_EQ(info.num_reflections(), 3);
    // The tests assign data by index, so index i must be the reflection at indices[i]. A fatal
    // failure in SetUp makes gtest skip the test body, which avoids misleading text differences
    // later.
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(info.hkl_of(i) == indices[i]) << "index " << i;
    // The data lists take their size from info, so this has to follow add_hkl_list. Entries a test
    // does not assign stay missing, which CombinedFileNeedsAllFourValues relies on.
    isigi.init(info, info.cell());
    fsigf.init(info, info.cell());
  }

  // Both data lists refer to this object; declared before them, it is destroyed after them.
  clipper::HKL_info info;
  clipper::HKL_data<I_sigI> isigi;
  clipper::HKL_data<F_sigF> fsigf;
  TempDir dir;
};

TEST(ReflectionExport, Accessors) {
  // All four numbers are exact in binary, so widening float to double changes nothing; 0.1f, for
  // instance, would not compare equal to 0.1.
  const I_sigI intensity(0.5f, 0.25f);
  const F_sigF amplitude(3.0f, 0.125f);
  EXPECT_DOUBLE_EQ(hoarscan::i_or_f(intensity), 0.5);
  EXPECT_DOUBLE_EQ(hoarscan::sigi_or_sigf(intensity), 0.25);
  EXPECT_DOUBLE_EQ(hoarscan::i_or_f(amplitude), 3.0);
  EXPECT_DOUBLE_EQ(hoarscan::sigi_or_sigf(amplitude), 0.125);
  // Default-constructed values hold no data, so the letter can depend on the type alone.
  EXPECT_EQ(hoarscan::string_i_or_f(I_sigI()), "i");
  EXPECT_EQ(hoarscan::string_i_or_f(F_sigF()), "f");
}

TEST(ReflectionExport, IntensityLineOfAnAcentricReflection) {
  // In P 1 no reflection is centric and epsilon is 1. With a 50 A cubic cell, 10 0 0 has 1/d^2 =
  // 100/2500 = 0.04, inside the 4.0 A limit of 0.0625. The line therefore ends in "0.04 1 0":
  // 1/d^2, epsilon, centric flag.
  clipper::HKL_info info(clipper::Spacegroup(clipper::Spgr_descr(1)),
                         clipper::Cell(clipper::Cell_descr(50, 50, 50)),
                         clipper::Resolution(4.0));
  info.add_hkl_list({clipper::HKL(10, 0, 0)});
  clipper::HKL_data<I_sigI> isigi(info, info.cell());
  isigi[0] = I_sigI(0.5f, 0.25f);
  TempDir dir;
  const std::string written = hoarscan::writeout_data(isigi, info, dir.file("run1"));
  EXPECT_EQ(written, dir.file("run1_i.txt"));
  EXPECT_EQ(slurp(written), "0.5 0.25 0.04 1 0\n\n");
}

TEST_F(SmallList, AmplitudesInListOrderWithSixDigits) {
  // The values exercise six significant digits: 1e-5 and 1e7 switch to exponent form, 123.4567
  // rounds to 123.457, and 250 gets no trailing zeros. 0.1f prints as 0.1 although the stored
  // float differs slightly from it.
  fsigf[0] = F_sigF(250.0f, 1e-5f);
  fsigf[1] = F_sigF(1e7f, 123.4567f);
  fsigf[2] = F_sigF(0.1f, 2.0f);
  const std::string written = hoarscan::writeout_data(fsigf, info, dir.file("run1"));
  EXPECT_EQ(written, dir.file("run1_f.txt"));
  EXPECT_EQ(slurp(written),
            "250 1e-05 0.00334785 1 0\n"
            "1e+07 123.457 0.00241633 1 1\n"
            "0.1 2 0.16 2 1\n"
            "\n");
}

TEST_F(SmallList, IncompleteReflectionsAreLeftOut) {
  const struct {
    const char* name;
    std::array<I_sigI, 3> values;
    std::string expected;
  } cases[] = {
      {"missing value, missing sigma, infinite value",
       {I_sigI(kMissing, 1.0f), I_sigI(2.0f, kMissing), I_sigI(kInfinite, 1.0f)},
       "\n"},
      {"infinite sigma",
       {I_sigI(1.0f, kInfinite), I_sigI(2.0f, 0.5f), I_sigI()},
       "2 0.5 0.00241633 1 1\n\n"},
      {"all missing", {I_sigI(), I_sigI(), I_sigI()}, "\n"},
  };
  for (const auto& c : cases) {
    // All three entries are set on each pass, so nothing is carried over from the case before. The
    // file name is reused as well: the line written by the second case must be gone in the third.
    for (int i = 0; i < 3; ++i)
      isigi[i] = c.values[i];
    EXPECT_EQ(slurp(hoarscan::writeout_data(isigi, info, dir.file("run1"))), c.expected)
        << c.name;
  }
}

TEST_F(SmallList, CombinedFileNeedsAllFourValues) {
  // Only index 0 has all four numbers. Index 1 lacks an amplitude and index 2 only its sigma, and
  // either gap drops the whole line, intensity included.
  isigi[0] = I_sigI(16.0f, 1.5f);
  fsigf[0] = F_sigF(4.0f, 0.25f);
  isigi[1] = I_sigI(25.0f, 2.5f);  // no amplitude
  isigi[2] = I_sigI(36.0f, 3.5f);
  fsigf[2] = F_sigF(6.0f, kMissing);
  const std::string written = hoarscan::writeout_data(isigi, fsigf, info, dir.file("run1"));
  EXPECT_EQ(written, dir.file("run1_if.txt"));
  EXPECT_EQ(slurp(written), "16 1.5 4 0.25 0.00334785 1 0\n\n");

  // With the last complete reflection broken, the file is still written and holds just the closing
  // blank line.
  isigi[0] = I_sigI(16.0f, kMissing);
  EXPECT_EQ(slurp(hoarscan::writeout_data(isigi, fsigf, info, dir.file("run1"))), "\n");
}

// One file per case with its own columns; H, K, L as in SmallList.
mtzfixture::MtzFile small_file(const std::vector<mtzfixture::Column>& columns) {
  mtzfixture::MtzFile file;
  file.spacegroup = 19;
  file.cell = {50, 60, 70, 90, 90, 90};
  // Every column passed in needs three values, given in the order of these rows.
  file.hkl = {{1, 2, 3}, {2, 0, 2}, {0, 0, 28}};
  file.columns = columns;
  return file;
}

TEST(ReflectionDataWrite, PicksTheWriterByTheKindsPresent) {
  // The missing amplitude of 2 0 2 tells the writers apart: that reflection appears in the
  // intensity file (25 2.5) but not in the amplitude or combined file.
  const mtzfixture::Column f{"F", "F", 0, {4, kMissing, 6}};
  const mtzfixture::Column sigf{"SIGF", "Q", 0, {0.25f, 0.5f, 0.75f}};
  const mtzfixture::Column imean{"IMEAN", "J", 0, {16, 25, 36}};
  const mtzfixture::Column sigimean{"SIGIMEAN", "Q", 0, {1.5f, 2.5f, 3.5f}};
  const mtzfixture::Column plus{"I(+)", "K", 0, {16, 25, 36}};
  const mtzfixture::Column sigplus{"SIGI(+)", "M", 0, {1.5f, 2.5f, 3.5f}};
  const struct {
    const char* name;
    std::vector<mtzfixture::Column> columns;
    std::string written;  // suffix of the file written; empty for none
    std::string text;
  } cases[] = {
      {"amplitudes only", {f, sigf}, "_f.txt", "4 0.25 0.00334785 1 0\n6 0.75 0.16 2 1\n\n"},
      {"intensities only",
       {imean, sigimean},
       "_i.txt",
       "16 1.5 0.00334785 1 0\n25 2.5 0.00241633 1 1\n36 3.5 0.16 2 1\n\n"},
      {"both",
       {f, sigf, imean, sigimean},
       "_if.txt",
       "16 1.5 4 0.25 0.00334785 1 0\n36 3.5 6 0.75 0.16 2 1\n\n"},
      {"anomalous only", {plus, sigplus}, "", ""},
  };
  for (const auto& c : cases) {
    // A new directory per case, so the check for unwanted files below cannot meet the output of an
    // earlier case.
    TempDir dir;
    const std::string path = dir.file("run1.mtz");
    mtzfixture::write_mtz(path, small_file(c.columns));
    // Output from reading the file is captured and thrown away here, so that the second capture
    // holds only what Write prints.
    testing::internal::CaptureStdout();
    const hoarscan::ReflectionData data(path);
    testing::internal::GetCapturedStdout();
    // A stale file of the same name is replaced, not appended to.
    if (!c.written.empty())
      std::ofstream(dir.file("run1" + c.written)) << "stale\n";

    testing::internal::CaptureStdout();
    data.Write();
    const std::string printed = testing::internal::GetCapturedStdout();
    if (c.written.empty()) {
      EXPECT_EQ(printed, "No amplitudes or mean intensities to write out.\n") << c.name;
    } else {
      EXPECT_EQ(printed, "Written reflections out to " + dir.file("run1" + c.written) + "\n")
          << c.name;
      EXPECT_EQ(sorted_lines(slurp(dir.file("run1" + c.written))), sorted_lines(c.text))
          << c.name;
    }
    // When no file is expected, c.written is empty and matches none of the suffixes, so all three
    // are checked for absence.
    for (const std::string suffix : {"_f.txt", "_i.txt", "_if.txt"}) {
      if (suffix == c.written)
        continue;
      EXPECT_FALSE(std::filesystem::exists(dir.file("run1" + suffix)))
          << c.name << " wrote " << suffix;
    }
  }
}

TEST(ReflectionDataWrite, UnwritableFolderThrowsAndConfirmsNothing) {
  TempDir dir;
  const std::string folder = dir.file("gone");
  std::filesystem::create_directory(folder);
  const std::string path = folder + "/run1.mtz";
  // The folder must exist until the constructor has read the file; it is removed afterwards, so
  // only the opening of the output can fail.
  mtzfixture::write_mtz(
      path, small_file({{"F", "F", 0, {4, 5, 6}}, {"SIGF", "Q", 0, {0.25f, 0.5f, 0.75f}}}));
  testing::internal::CaptureStdout();
  const hoarscan::ReflectionData data(path);
  testing::internal::GetCapturedStdout();
  // A folder that no longer exists fails for every user, root included.
  std::filesystem::remove_all(folder);

  testing::internal::CaptureStdout();
  try {
    data.Write();
    ADD_FAILURE() << "no exception";
  } catch (const std::string& message) {
    EXPECT_EQ(message, "Unable to open output file " + folder + "/run1_f.txt for writing");
  }
  // The confirmation must not be printed before the file has been written. This also ends the
  // capture on both paths, with or without an exception.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(std::filesystem::exists(folder));
}

// An export that cannot be finished (a full disk) leaves the user's earlier
// export as it was, and says so.
TEST(ReflectionDataWrite, AFailedWriteKeepsTheEarlierFile) {
  TempDir dir;
  const std::string path = dir.file("run1.mtz");
  mtzfixture::write_mtz(
      path, small_file({{"F", "F", 0, {4, 5, 6}}, {"SIGF", "Q", 0, {0.25f, 0.5f, 0.75f}}}));
  testing::internal::CaptureStdout();
  const hoarscan::ReflectionData data(path);
  testing::internal::GetCapturedStdout();
  const std::string exported = dir.file("run1_f.txt");
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // limit applies. Its 15 bytes would fit within the 16 allowed.
  std::ofstream(exported) << "earlier export\n";

  // Three reflections take some 60 bytes, so a limit of 16 cuts the write short.
  const int status = run_with_file_size_limit(16, [&] {
    try {
      testing::internal::CaptureStdout();
      data.Write();
      testing::internal::GetCapturedStdout();
    } catch (const std::string& message) {
      // rfind with position 0 tests for a prefix, leaving the rest of the message open.
      return message.rfind("Unable to write output file " + exported, 0) == 0 ? 0 : 2;
    }
    return 1;
  });
  EXPECT_EQ(status, 0) << "1: no exception, 2: another message";
  EXPECT_EQ(slurp(exported), "earlier export\n");
}

// A dot in a folder is no extension: the file goes beside the input, named after it.
TEST(ReflectionDataWrite, FileWithoutExtensionInAFolderWithADot) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("v1.2"));
  const std::string path = dir.file("v1.2/run1");
  mtzfixture::write_mtz(
      path, small_file({{"F", "F", 0, {4, 5, 6}}, {"SIGF", "Q", 0, {0.25f, 0.5f, 0.75f}}}));
  testing::internal::CaptureStdout();
  const hoarscan::ReflectionData data(path);
  data.Write();
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(std::filesystem::exists(dir.file("v1.2/run1_f.txt")));
  // Cutting the whole path at its last dot would turn v1.2/run1 into v1 and put the export outside
  // the folder, under this name.
  EXPECT_FALSE(std::filesystem::exists(dir.file("v1_f.txt")));
}

}  // namespace
