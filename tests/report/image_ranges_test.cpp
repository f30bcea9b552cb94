// Ice by image range: a real merged file spread back over the images of a
// sweep, ice injected into the observations of chosen images only, and those
// ranges, and only those, called ice, told in the text and the JSON.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "facade/analyse_file.h"
#include "iced_sweep.h"
#include "report/ice_report.h"
#include "report/report_writers.h"
#include "temp_dir.h"

namespace {

using hoarscan::IceReport;
using hoarscan::Verdict;

// A merged file is turned into an unmerged sweep with ice of strength k on images ice_first to
// ice_last, analysed range by range, and the result followed through the report structure, the
// text and the JSON. The full path is sweep file, analyse_file with ReportOptions, then
// report_text and report_json on the same report. The rule that turns range verdicts into images
// to leave out is also tested by itself on ranges made by hand, with no file involved. The iced
// images have to line up with the range edges, or a range would hold both iced and clean
// observations.
void write_sweep(const std::string& path, int ice_first, int ice_last, double k) {
  mtzfixture::write_iced_sweep(std::string(KESTRIN_TEST_DATA) + "/rs_HEWL_SSAD_24IDC.mtz",
                               path, ice_first, ice_last, k);
}

constexpr int kImages = mtzfixture::kSweepImages;

// Sets the range length in images and leaves the other options at their defaults.
hoarscan::ReportOptions ranges_of(int images) {
  hoarscan::ReportOptions options;
  options.images_per_range = images;
  return options;
}

TEST(ImageRanges, IceOnChosenImagesIsCalledThereOnly) {
  TempDir dir;
  // With 20 images to a range, images 61-80 fill exactly the fourth range, since (61 - 1) / 20 = 3
  // whole ranges come before it. That is why the JSON checks below look at index 3.
  write_sweep(dir.file("iced.mtz"), 61, 80, 2.0);
  const IceReport report = hoarscan::analyse_file(dir.file("iced.mtz"), ranges_of(20));
  EXPECT_EQ(report.data.source_format, "unmerged MTZ");
  EXPECT_EQ(report.data.images, static_cast<unsigned long>(kImages));
  ASSERT_EQ(report.image_ranges.size(), 5u);
  for (const hoarscan::ImageRangeReport& range : report.image_ranges) {
    const std::string name =
        std::to_string(range.first_image) + "-" + std::to_string(range.last_image);
    // A range that could not be analysed carries its reason in `failure`; stopping here prints it
    // instead of a run of misleading ring failures.
    ASSERT_TRUE(range.analysed) << name << ": " << range.failure;
    EXPECT_EQ(range.rings.size(), 25u) << name;
    if (range.first_image == 61) {
      EXPECT_EQ(range.verdict, Verdict::kIce) << name;
      // Ring 2 holds hexagonal ice's second ring (3.669 A, strength 0.75).
      EXPECT_NE(std::find(range.ice_rings.begin(), range.ice_rings.end(), 2),
                range.ice_rings.end())
          << name;
    } else {
      // The message after << is evaluated only when the expectation fails, that is when the list
      // is not empty, so taking its first element is sound.
      EXPECT_TRUE(range.ice_rings.empty()) << name << ": ice in ring " << range.ice_rings[0];
    }
  }
  ASSERT_EQ(report.exclude_images.size(), 1u);
  EXPECT_EQ(report.exclude_images[0], std::make_pair(61, 80));

  const std::string text = hoarscan::report_text(report);
  // The line breaks inside the searched text pin it to a whole line of the report, so a longer
  // line containing the same words would not pass.
  EXPECT_NE(text.find("\nice in ring 2 (3.58-3.75 A) on images 61-80\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\nEXCLUDE_DATA_RANGE= 61 80\n"), std::string::npos) << text;
  const nlohmann::json json = nlohmann::json::parse(hoarscan::report_json(report));
  ASSERT_EQ(json["image_ranges"].size(), 5u);
  EXPECT_EQ(json["image_ranges"][3]["first_image"], 61);
  EXPECT_EQ(json["image_ranges"][3]["verdict"], "ice");
  EXPECT_EQ(json["image_ranges"][3]["excess_ratios"].size(), 25u);
  EXPECT_EQ(json["xds_exclude_images"], nlohmann::json::array({"EXCLUDE_DATA_RANGE= 61 80"}));
  // The other way out, the same lines as the text's: those images kept, their rings excluded.
  const std::vector<std::string> keeping = hoarscan::xds_image_ring_exclusion_lines(report);
  // Must stop the test when empty, because front() is called on it below.
  ASSERT_FALSE(keeping.empty());
  EXPECT_EQ(json["xds_exclude_keeping_images"], keeping);
  EXPECT_NE(text.find("keeping them, the resolution ranges of the rings called there:\n" +
                      keeping.front() + "\n"),
            std::string::npos)
      << text;
}

TEST(ImageRanges, ImagesToLeaveOut) {
  using Range = hoarscan::ImageRangeReport;
  // Fills in the four fields that these cases vary; `analysed` is true unless a case says
  // otherwise.
  const auto range = [](int first, int last, Verdict verdict, bool analysed = true) {
    Range r;
    r.first_image = first;
    r.last_image = last;
    r.verdict = verdict;
    r.analysed = analysed;
    return r;
  };
  const Verdict ice = Verdict::kIce, clean = Verdict::kClean;
  // Iced ranges are given back, with neighbours joined: 1-10 and 11-20 become 1-20, while 1-10 and
  // 21-30 stay two pairs. This holds only if some other range was analysed and came out clean or
  // possible. When ice is everywhere, or the rest is undetermined or not analysed, the answer is
  // empty, since no images known to be better would remain.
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
  // From 0 to -1 is an empty span, so no image is iced, and the strength is zero as well. The
  // sweep still takes the same path through the writer as the iced one.
  write_sweep(dir.file("clean.mtz"), 0, -1, 0);
  const IceReport report = hoarscan::analyse_file(dir.file("clean.mtz"), ranges_of(20));
  ASSERT_EQ(report.image_ranges.size(), 5u);
  for (const hoarscan::ImageRangeReport& range : report.image_ranges) {
    ASSERT_TRUE(range.analysed) << range.failure;
    EXPECT_TRUE(range.ice_rings.empty()) << range.first_image << ": " << range.ice_rings[0];
  }
  EXPECT_TRUE(report.exclude_images.empty());
  // The keyword itself must be missing from the text, not merely have an empty list after it.
  EXPECT_EQ(hoarscan::report_text(report).find("EXCLUDE_DATA_RANGE"), std::string::npos);
  // The key has to be there with an empty array: a missing key would read as null, which does not
  // equal one.
  EXPECT_EQ(
      nlohmann::json::parse(hoarscan::report_json(report))["xds_exclude_keeping_images"],
      nlohmann::json::array());

  // Ranges analysed at once give what one after another gives.
  hoarscan::ReportOptions one_at_a_time = ranges_of(20), four_at_once = ranges_of(20);
  // Comparing the whole JSON text also covers the order of the ranges and the printed digits, so
  // results must be placed by range and not by which thread finishes first.
  one_at_a_time.range_threads = 1;
  four_at_once.range_threads = 4;
  EXPECT_EQ(
      hoarscan::report_json(hoarscan::analyse_file(dir.file("clean.mtz"), one_at_a_time)),
      hoarscan::report_json(hoarscan::analyse_file(dir.file("clean.mtz"), four_at_once)));

  // Ranges of equal observation counts by default; none asked for, none made.
  EXPECT_EQ(hoarscan::analyse_file(dir.file("clean.mtz")).image_ranges.size(), 10u);
  hoarscan::ReportOptions none;
  // Zero turns the split by image off altogether, although the file has images to split.
  none.image_ranges = 0;
  EXPECT_TRUE(hoarscan::analyse_file(dir.file("clean.mtz"), none).image_ranges.empty());
}

}  // namespace
