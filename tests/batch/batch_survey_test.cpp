// The names of a batch's pages, and the survey's entries read back from the
// rows the batch writes.
#include "batch/batch_survey.h"

#include <gtest/gtest.h>

#include <cmath>

#include "batch/result_tables.h"

namespace {

// Checks how input paths become distinct page names, then how a survey entry is read back from the
// text fields and ring rows made from a report. The second half goes through the batch's own
// writers rather than fixed strings, so a change of row format that the reader does not follow
// shows up here.
TEST(PageStems, SafeDistinctNamesInInputOrder) {
  // Names are compared without regard to case, and a taken one gets the first free number from 2.
  // For "x.mtz", "x.mtz", "x.mtz-2" the second input takes "x.mtz-2", so the third becomes
  // "x.mtz-2-2". Replacement goes byte by byte: the two-byte é gives two underscores.
  const struct {
    const char* name;
    std::vector<std::string> inputs;
    std::vector<std::string> stems;
  } cases[] = {
      {"the file name, folders dropped", {"a/b/x.mtz", "y.cif.gz"}, {"x.mtz", "y.cif.gz"}},
      {"unsafe bytes made '_'",
       {"\"><img src=x>.mtz", "caf\xC3\xA9.mtz"},
       {"___img_src_x_.mtz", "caf__.mtz"}},
      {"the same name from two folders",
       {"a/x.mtz", "b/x.mtz", "c/x.mtz"},
       {"x.mtz", "x.mtz-2", "x.mtz-3"}},
      {"names that differ in case only", {"X.mtz", "x.mtz"}, {"X.mtz", "x.mtz-2"}},
      {"a made name meeting a given one",
       {"x.mtz", "x.mtz", "x.mtz-2"},
       {"x.mtz", "x.mtz-2", "x.mtz-2-2"}},
      {"the survey's name is taken", {"index", "INDEX"}, {"index-2", "INDEX-3"}},
      {"no hidden file, no leading dash",
       {".hidden.mtz", "-j.mtz", "dir/"},
       {"_.hidden.mtz", "_-j.mtz", "_"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hoarscan::page_stems(c.inputs), c.stems) << c.name;
}

// Builds a report with one ring for each of four calls, so that a mix-up of calls or of their
// order is seen.
hoarscan::IceReport report_with_rings() {
  hoarscan::IceReport report;
  report.file = "x.mtz";
  report.verdict = hoarscan::Verdict::kIce;
  report.ice_rings = {2};
  report.possible_rings = {3};
  report.data.kind = hoarscan::DataKind::kAnomalous;
  report.data.labels = {"I(+)", "SIGI(+)", "I(-)", "SIGI(-)"};
  report.data.reflections = 1234;
  report.resolution_limit = 1.85;
  const hoarscan::RingCall calls[] = {hoarscan::RingCall::kClean, hoarscan::RingCall::kIce,
                                      hoarscan::RingCall::kPossible,
                                      hoarscan::RingCall::kNotCovered};
  for (int number = 1; number <= 4; ++number) {
    hoarscan::RingAssessment ring;
    ring.ring = number;
    // Steps of a half are exact in binary: d_max runs 3.5, 3.0, 2.5, 2.0 and survives the trip
    // through text.
    ring.d_max = 4.0 - number * 0.5;
    ring.d_min = 3.9 - number * 0.5;
    ring.covered = number < 4;
    ring.call = calls[number - 1];
    report.rings.push_back(ring);
  }
  return report;
}

TEST(SurveyEntry, ReadFromTheRowsTheBatchWrites) {
  hoarscan::IceReport report = report_with_rings();
  // The calls of an image range are not the file's.
  hoarscan::ImageRangeReport range;
  range.first_image = 1;
  range.last_image = 50;
  range.analysed = true;
  // A copy, so that the calls changed below leave the report's own rings as they were.
  range.rings = report.rings;
  for (hoarscan::RingAssessment& ring : range.rings)
    ring.call = hoarscan::RingCall::kIce;
  report.image_ranges = {range};
  const hoarscan::SurveyEntry entry =
      hoarscan::survey_entry("in/x.mtz", "ok", hoarscan::summary_fields(report),
                             hoarscan::ring_table_rows(report), "");
  // The name comes from the first argument; the report itself says "x.mtz".
  EXPECT_EQ(entry.file, "in/x.mtz");
  EXPECT_EQ(entry.verdict, "ice");
  EXPECT_EQ(entry.kind, "anomalous");
  ASSERT_TRUE(entry.reflections.has_value());
  EXPECT_EQ(*entry.reflections, 1234u);
  EXPECT_DOUBLE_EQ(entry.resolution, 1.85);
  // Fatal on a mismatch, as the loop below indexes four calls. Rows of the image range taken by
  // mistake would raise the count.
  ASSERT_EQ(entry.calls.size(), 4u);
  const char* calls[] = {"clean", "ice", "possible", "not covered"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(entry.calls[i].ring, static_cast<int>(i) + 1);
    EXPECT_EQ(entry.calls[i].call, calls[i]);
    EXPECT_DOUBLE_EQ(entry.calls[i].d_max, report.rings[i].d_max);
  }
}

// Without an analysis the numbers must read as absent, not as zero: no reflection count, and a NaN
// resolution.
TEST(SurveyEntry, AFailedFileHasItsMessageAndNoCalls) {
  const hoarscan::SurveyEntry entry = hoarscan::survey_entry(
      "x.mtz", "failed", hoarscan::empty_summary_fields(), "", "x.mtz: not an MTZ file");
  EXPECT_EQ(entry.status, "failed");
  EXPECT_EQ(entry.message, "x.mtz: not an MTZ file");
  EXPECT_EQ(entry.verdict, "");
  EXPECT_FALSE(entry.reflections.has_value());
  EXPECT_TRUE(std::isnan(entry.resolution));
  EXPECT_TRUE(entry.calls.empty());
}

}  // namespace
