// Ice by image range: a real merged file spread back over the images of a
// sweep, ice injected into the observations of chosen images only, and those
// ranges, and only those, called ice, told in the text and the JSON.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "facade/analyse_file.h"
#include "mtz_writer.h"
#include "reflections/reflection_data.h"
#include "report/ice_report.h"
#include "report/report_writers.h"
#include "temp_dir.h"
#include "util/progress_log.h"

namespace {

using hoarscan::IceReport;
using hoarscan::Verdict;

// Hexagonal ice as bench/inject_ice adds it: d (A) and relative strength.
constexpr struct {
  double d;
  double strength;
} kIce[] = {{3.897, 1.0},  {3.669, 0.75}, {3.441, 0.53}, {2.671, 0.17}, {2.249, 0.39},
            {2.072, 0.30}, {1.948, 0.04}, {1.918, 0.18}, {1.883, 0.03}, {1.721, 0.02}};
constexpr int kImages = 100;
constexpr int kMultiplicity = 20;

// rs_HEWL_SSAD_24IDC.mtz's mean intensities, each observed kMultiplicity times
// on random images with noise that merges back to its sigma; observations on
// images ice_first to ice_last get k x strength x the local mean intensity
// added within 0.002 A^-2 of each ice ring. No batch headers, as
// reciprocalspaceship writes unmerged files.
void write_sweep(const std::string& path, int ice_first, int ice_last, double k) {
  hoarscan::ReflectionData merged;
  {
    const hoarscan::ScopedProgressLog quiet(nullptr);
    merged.Import(std::string(KESTRIN_TEST_DATA) + "/rs_HEWL_SSAD_24IDC.mtz");
  }
  const clipper::HKL_info& info = merged.GetInfo();
  const auto& isigi = merged.GetIsigI();
  std::vector<double> local_mean(std::size(kIce), 0);
  std::vector<int> local_count(std::size(kIce), 0);
  for (int i = 0; i < info.num_reflections(); ++i) {
    if (isigi[i].missing())
      continue;
    const double s = info.invresolsq(i);
    for (std::size_t r = 0; r < std::size(kIce); ++r)
      if (std::fabs(s - 1 / (kIce[r].d * kIce[r].d)) <= 0.01) {
        local_mean[r] += isigi[i].I();
        ++local_count[r];
      }
  }
  for (std::size_t r = 0; r < std::size(kIce); ++r)
    local_mean[r] /= std::max(local_count[r], 1);

  mtzfixture::MtzFile file;
  file.spacegroup = 96;
  const clipper::Cell& cell = info.cell();
  file.cell = {static_cast<float>(cell.a()),
               static_cast<float>(cell.b()),
               static_cast<float>(cell.c()),
               90,
               90,
               90};
  mtzfixture::Column isym{"M/ISYM", "Y", 0, {}}, batch{"BATCH", "B", 0, {}};
  mtzfixture::Column value{"I", "J", 0, {}}, sigma{"SIGI", "Q", 0, {}};
  std::mt19937 random(7);
  std::uniform_int_distribution<int> image(1, kImages);
  std::normal_distribution<double> noise(0, 1);
  std::gamma_distribution<double> factor(4.0, 0.25);
  const double spread = std::sqrt(static_cast<double>(kMultiplicity));
  for (int i = 0; i < info.num_reflections(); ++i) {
    if (isigi[i].missing())
      continue;
    const clipper::HKL hkl = info.hkl_of(i);
    const double s = info.invresolsq(i);
    for (int n = 0; n < kMultiplicity; ++n) {
      const int on = image(random);
      double intensity = isigi[i].I() + noise(random) * isigi[i].sigI() * spread;
      if (on >= ice_first && on <= ice_last)
        for (std::size_t r = 0; r < std::size(kIce); ++r)
          if (std::fabs(s - 1 / (kIce[r].d * kIce[r].d)) <= 0.002)
            intensity += k * kIce[r].strength * local_mean[r] * factor(random);
      file.hkl.push_back({hkl.h(), hkl.k(), hkl.l()});
      isym.values.push_back(1);
      batch.values.push_back(static_cast<float>(on));
      value.values.push_back(static_cast<float>(intensity));
      sigma.values.push_back(static_cast<float>(isigi[i].sigI() * spread));
    }
  }
  file.columns = {isym, batch, value, sigma};
  mtzfixture::write_mtz(path, file);
}

hoarscan::ReportOptions ranges_of(int images) {
  hoarscan::ReportOptions options;
  options.images_per_range = images;
  return options;
}

TEST(ImageRanges, IceOnChosenImagesIsCalledThereOnly) {
  TempDir dir;
  write_sweep(dir.file("iced.mtz"), 61, 80, 2.0);
  const IceReport report = hoarscan::analyse_file(dir.file("iced.mtz"), ranges_of(20));
  EXPECT_EQ(report.data.source_format, "unmerged MTZ");
  EXPECT_EQ(report.data.images, static_cast<unsigned long>(kImages));
  ASSERT_EQ(report.image_ranges.size(), 5u);
  for (const hoarscan::ImageRangeReport& range : report.image_ranges) {
    const std::string name =
        std::to_string(range.first_image) + "-" + std::to_string(range.last_image);
    ASSERT_TRUE(range.analysed) << name << ": " << range.failure;
    EXPECT_EQ(range.rings.size(), 25u) << name;
    if (range.first_image == 61) {
      EXPECT_EQ(range.verdict, Verdict::kIce) << name;
      // Ring 2 holds hexagonal ice's second ring (3.669 A, strength 0.75).
      EXPECT_NE(std::find(range.ice_rings.begin(), range.ice_rings.end(), 2),
                range.ice_rings.end())
          << name;
    } else {
      EXPECT_TRUE(range.ice_rings.empty()) << name << ": ice in ring " << range.ice_rings[0];
    }
  }
  ASSERT_EQ(report.exclude_images.size(), 1u);
  EXPECT_EQ(report.exclude_images[0], std::make_pair(61, 80));

  const std::string text = hoarscan::report_text(report);
  EXPECT_NE(text.find("\nice in ring 2 (3.58-3.75 A) on images 61-80\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\nEXCLUDE_DATA_RANGE= 61 80\n"), std::string::npos) << text;
  const nlohmann::json json = nlohmann::json::parse(hoarscan::report_json(report));
  ASSERT_EQ(json["image_ranges"].size(), 5u);
  EXPECT_EQ(json["image_ranges"][3]["first_image"], 61);
  EXPECT_EQ(json["image_ranges"][3]["verdict"], "ice");
  EXPECT_EQ(json["image_ranges"][3]["excess_ratios"].size(), 25u);
  EXPECT_EQ(json["xds_exclude_images"], nlohmann::json::array({"EXCLUDE_DATA_RANGE= 61 80"}));
}

TEST(ImageRanges, ImagesToLeaveOut) {
  using Range = hoarscan::ImageRangeReport;
  const auto range = [](int first, int last, Verdict verdict, bool analysed = true) {
    Range r;
    r.first_image = first;
    r.last_image = last;
    r.verdict = verdict;
    r.analysed = analysed;
    return r;
  };
  const Verdict ice = Verdict::kIce, clean = Verdict::kClean;
  const struct {
    const char* name;
    std::vector<Range> ranges;
    std::vector<std::pair<int, int>> expected;
  } cases[] = {
      {"ice beside clean", {range(1, 10, clean), range(11, 20, ice)}, {{11, 20}}},
      {"ice beside possible",
       {range(1, 10, Verdict::kPossible), range(11, 20, ice)},
       {{11, 20}}},
      {"neighbours joined",
       {range(1, 10, ice), range(11, 20, ice), range(21, 30, clean)},
       {{1, 20}}},
      {"apart stay apart",
       {range(1, 10, ice), range(11, 20, clean), range(21, 30, ice)},
       {{1, 10}, {21, 30}}},
      {"ice everywhere", {range(1, 10, ice), range(11, 20, ice)}, {}},
      {"the rest undetermined",
       {range(1, 10, ice), range(11, 20, Verdict::kUndetermined)},
       {}},
      {"the rest not analysed", {range(1, 10, ice), range(11, 20, clean, false)}, {}},
      {"no ranges", {}, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hoarscan::image_exclusions(c.ranges), c.expected) << c.name;
}

TEST(ImageRanges, CleanSweepHasNoRangeCalledIce) {
  TempDir dir;
  write_sweep(dir.file("clean.mtz"), 0, -1, 0);
  const IceReport report = hoarscan::analyse_file(dir.file("clean.mtz"), ranges_of(20));
  ASSERT_EQ(report.image_ranges.size(), 5u);
  for (const hoarscan::ImageRangeReport& range : report.image_ranges) {
    ASSERT_TRUE(range.analysed) << range.failure;
    EXPECT_TRUE(range.ice_rings.empty()) << range.first_image << ": " << range.ice_rings[0];
  }
  EXPECT_TRUE(report.exclude_images.empty());
  EXPECT_EQ(hoarscan::report_text(report).find("EXCLUDE_DATA_RANGE"), std::string::npos);

  // Ranges analysed at once give what one after another gives.
  hoarscan::ReportOptions one_at_a_time = ranges_of(20), four_at_once = ranges_of(20);
  one_at_a_time.range_threads = 1;
  four_at_once.range_threads = 4;
  EXPECT_EQ(
      hoarscan::report_json(hoarscan::analyse_file(dir.file("clean.mtz"), one_at_a_time)),
      hoarscan::report_json(hoarscan::analyse_file(dir.file("clean.mtz"), four_at_once)));

  // Ranges of equal observation counts by default; none asked for, none made.
  EXPECT_EQ(hoarscan::analyse_file(dir.file("clean.mtz")).image_ranges.size(), 10u);
  hoarscan::ReportOptions none;
  none.image_ranges = 0;
  EXPECT_TRUE(hoarscan::analyse_file(dir.file("clean.mtz"), none).image_ranges.empty());
}

}  // namespace
