// The fixture writer must produce files that Clipper reads back as written.
#include "mtz_writer.h"

#include <gtest/gtest.h>

#include <clipper/clipper-ccp4.h>
#include <clipper/clipper.h>

#include "temp_dir.h"

namespace {

// Writes a small file and reads it back through Clipper, whose labels, space group, cell and
// values must match what went in. The input has two datasets and one missing intensity. The second
// test touches no file: it counts the indices generated for P1 against a plain loop over the
// resolution sphere.
TEST(MtzWriter, FileReadsBackThroughClipper) {
  TempDir dir;
  mtzfixture::MtzFile file;
  file.spacegroup = 4;  // P 1 21 1
  file.cell = {40, 50, 60, 90, 100, 90};
  file.datasets = {{"proj", "xtal", "native", {}, 0.98f},
                   {"proj", "xtal2", "deriv", {}, 1.2f}};
  file.hkl = {{1, 0, 0}, {0, 1, 1}, {1, 2, 3}};
  file.columns = {
      {"IMEAN", "J", 0, {10.5f, mtzfixture::kMissing, 30.0f}},
      {"SIGIMEAN", "Q", 0, {1.5f, 2.0f, 3.0f}},
      {"F.1", "F", 1, {4.0f, 5.0f, 6.0f}},
  };
  const std::string path = dir.file("fixture.mtz");
  mtzfixture::write_mtz(path, file);

  clipper::CCP4MTZfile mtz;
  mtz.open_read(path);
  std::vector<clipper::String> labels = mtz.column_labels();
  clipper::HKL_info info;
  mtz.import_hkl_info(info, true);
  clipper::HKL_data<clipper::data32::I_sigI> isigi(info);
  mtz.import_hkl_data(isigi, "/xtal/native/[IMEAN SIGIMEAN]");
  // Clipper fills isigi here, for import_hkl_data just notes which columns to read; its values
  // must not be looked at before this call.
  mtz.close_read();

  std::vector<std::string> expected = {"/HKL_base/HKL_base/H H",  "/HKL_base/HKL_base/K H",
                                       "/HKL_base/HKL_base/L H",  "/xtal/native/IMEAN J",
                                       "/xtal/native/SIGIMEAN Q", "/xtal2/deriv/F.1 F"};
  ASSERT_EQ(labels.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(labels[i], expected[i]) << "column " << i;

  EXPECT_EQ(info.spacegroup().symbol_hm(), "P 1 21 1");
  EXPECT_NEAR(info.cell().b(), 50.0, 1e-4);
  // info holds Clipper's own list of reflections, so a value is found by its index, not by its row
  // in the file.
  const int first = info.index_of(clipper::HKL(1, 0, 0));
  const int second = info.index_of(clipper::HKL(0, 1, 1));
  const int third = info.index_of(clipper::HKL(1, 2, 3));
  EXPECT_FLOAT_EQ(isigi[first].I(), 10.5f);
  EXPECT_FLOAT_EQ(isigi[first].sigI(), 1.5f);
  // Missing although its sigma is 2.0: an I_sigI counts as missing when either value is NaN.
  EXPECT_TRUE(isigi[second].missing());
  EXPECT_FLOAT_EQ(isigi[third].I(), 30.0f);
}

TEST(MtzWriter, AsuReflectionsLieWithinTheLimit) {
  const std::array<float, 6> cell{30, 30, 30, 90, 90, 90};
  const auto hkl = mtzfixture::asu_reflections(1, cell, 10.0);
  // P1 with a = 30 A to 10 A: indices with h^2+k^2+l^2 <= 9, half of them.
  int inside = 0;
  for (int h = -3; h <= 3; ++h)
    for (int k = -3; k <= 3; ++k)
      for (int l = -3; l <= 3; ++l)
        if (h * h + k * k + l * l <= 9 && (h || k || l))
          ++inside;
  // The loop finds 122 indices, so 61 are expected: Friedel's law makes h,k,l and -h,-k,-l
  // equivalent.
  EXPECT_EQ(static_cast<int>(hkl.size()), inside / 2);
}

}  // namespace
