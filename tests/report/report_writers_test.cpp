// The verdict, the exclusion lines and the JSON: on the real ice-affected
// example and a clean real file, and on reports set up by hand for the forms
// the real files do not reach.
#include "report/report_writers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "facade/analyse_file.h"
#include "report/ice_report.h"
#include "report/ring_calls.h"
#include "text_lines.h"

namespace {

using hoarscan::IceReport;
using hoarscan::RingCall;
using hoarscan::Verdict;

bool has_line(const std::string& text, const std::string& line) {
  for (const std::string& l : lines(text))
    if (l == line)
      return true;
  return false;
}

TEST(ReportWriters, IceAffectedExample) {
  const IceReport report =
      hoarscan::analyse_file(KESTRIN_EXAMPLES "/xa_A71EV2A-x3186_refine_free.mtz");
  EXPECT_EQ(report.verdict, Verdict::kIce);
  EXPECT_EQ(report.ice_rings, (std::vector<int>{2, 5}));
  EXPECT_EQ(hoarscan::verdict_line(report), "ice in rings 2 (3.58-3.75 A), 5 (2.21-2.29 A)");
  // Ring 2 is 1/d^2 0.071-0.078 (3.7529-3.5806 A), ring 5 0.19-0.205
  // (2.2942-2.2086 A): rounded outwards.
  EXPECT_EQ(hoarscan::xds_exclusion_lines(report),
            (std::vector<std::string>{"EXCLUDE_RESOLUTION_RANGE= 3.76 3.58",
                                      "EXCLUDE_RESOLUTION_RANGE= 2.30 2.20"}));
  const std::string text = hoarscan::report_text(report);
  EXPECT_TRUE(has_line(text, "ice in rings 2 (3.58-3.75 A), 5 (2.21-2.29 A)")) << text;
  EXPECT_TRUE(has_line(text, "EXCLUDE_RESOLUTION_RANGE= 3.76 3.58")) << text;
  EXPECT_TRUE(has_line(text, "2.30-2.20")) << text;
  // gemmi mtz: C 1 2 1, F and SIGF, 5012 of the 9045 rows measured.
  const std::string data_line = lines(text).at(0);
  EXPECT_NE(data_line.find("space group C 1 2 1"), std::string::npos) << data_line;
  EXPECT_NE(data_line.find("amplitudes F/SIGF"), std::string::npos) << data_line;
  EXPECT_NE(data_line.find("5012 measured reflections"), std::string::npos) << data_line;
  EXPECT_NE(data_line.find("-2.06 A"), std::string::npos) << data_line;
  // Ring 6 at the resolution limit holds two scored bins of one and two
  // observations: nothing to judge it by, which is not the same as clean.
  EXPECT_EQ(report.rings[5].call, RingCall::kNotJudged);
  EXPECT_TRUE(std::isnan(report.rings[5].excess));
  EXPECT_EQ(report.not_judged_rings, (std::vector<int>{6}));
  EXPECT_TRUE(has_line(text,
                       "not judged (too few observations, or too few ice-free bins "
                       "beside the ring or elsewhere to weigh it against): ring 6"))
      << text;
  // Ring 1's Z lies just below zero, and prints as zero.
  ASSERT_LT(report.rings[0].z, 0);
  ASSERT_GT(report.rings[0].z, -0.005);
  EXPECT_EQ(text.find("-0.00 "), std::string::npos) << text;
}

TEST(ReportWriters, CleanRealFile) {
  const IceReport report =
      hoarscan::analyse_file(KESTRIN_TEST_DATA "/rs_HEWL_SSAD_24IDC.mtz");
  EXPECT_EQ(report.verdict, Verdict::kClean);
  EXPECT_TRUE(report.exclude.empty());
  const std::string text = hoarscan::report_text(report);
  EXPECT_TRUE(has_line(text, "no ice found")) << text;
  EXPECT_EQ(text.find("EXCLUDE_RESOLUTION_RANGE"), std::string::npos) << text;
  // gemmi mtz: P 43 21 2, IMEAN/SIGIMEAN, 12542 rows, 1.70 A.
  EXPECT_EQ(report.data.space_group, "P 43 21 2");
  EXPECT_EQ(report.data.reflections, 12542u);
  EXPECT_NE(lines(text).at(0).find("mean intensities IMEAN/SIGIMEAN"), std::string::npos);
  // Data to 1.70 A reach rings 1 to 10 (ring 10 ends at 1.71 A), not ring 11.
  for (const auto& ring : report.rings)
    EXPECT_EQ(ring.covered, ring.ring <= 10) << ring.ring;
}

// A report on no data with the given calls, the fields make_report would derive.
IceReport by_hand(const std::vector<std::pair<int, RingCall>>& calls) {
  IceReport report;
  report.file = "by-hand.mtz";
  report.rings = hoarscan::assess_rings({}, 1);
  for (const auto& [number, call] : calls) {
    auto& ring = report.rings[static_cast<std::size_t>(number - 1)];
    ring.call = call;
    if (call == RingCall::kIce) {
      report.ice_rings.push_back(number);
      report.exclude.emplace_back(ring.d_max, ring.d_min);
    } else if (call == RingCall::kPossible) {
      report.possible_rings.push_back(number);
    } else if (call == RingCall::kNotJudged) {
      report.not_judged_rings.push_back(number);
    }
  }
  const bool judged = std::any_of(calls.begin(), calls.end(), [](const auto& numbered) {
    return numbered.second != RingCall::kNotJudged;
  });
  report.verdict = !report.ice_rings.empty()        ? Verdict::kIce
                   : !report.possible_rings.empty() ? Verdict::kPossible
                   : judged                         ? Verdict::kClean
                                                    : Verdict::kUndetermined;
  return report;
}

TEST(ReportWriters, VerdictAndExclusionForms) {
  const struct {
    const char* name;
    std::vector<std::pair<int, RingCall>> calls;
    std::string verdict;
    std::vector<std::string> xds;
  } cases[] = {
      {"a clean ring", {{2, RingCall::kClean}}, "no ice found", {}},
      {"nothing covered", {}, "undetermined: no ring could be judged", {}},
      {"covered rings none of which could be judged",
       {{1, RingCall::kNotJudged}, {2, RingCall::kNotJudged}},
       "undetermined: no ring could be judged",
       {}},
      {"one possible ring",
       {{3, RingCall::kPossible}},
       "possible ice in ring 3 (3.37-3.48 A)",
       {}},
      {"two possible rings",
       {{1, RingCall::kPossible}, {3, RingCall::kPossible}},
       "possible ice in rings 1 (3.81-3.95 A), 3 (3.37-3.48 A)",
       {}},
      // Ring 24 is 0.98105-0.97544 A: three decimals keep its ends apart.
      {"ice beside a possible ring",
       {{3, RingCall::kPossible}, {24, RingCall::kIce}},
       "ice in ring 24 (0.975-0.981 A)",
       {"EXCLUDE_RESOLUTION_RANGE= 0.99 0.97"}},
  };
  for (const auto& c : cases) {
    const IceReport report = by_hand(c.calls);
    EXPECT_EQ(hoarscan::verdict_line(report), c.verdict) << c.name;
    EXPECT_EQ(hoarscan::xds_exclusion_lines(report), c.xds) << c.name;
    const nlohmann::json json = nlohmann::json::parse(hoarscan::report_json(report));
    EXPECT_EQ(json["verdict_line"], c.verdict) << c.name;
    EXPECT_EQ(json["exclude"].size(), c.xds.size()) << c.name;
    EXPECT_EQ(json["xds_exclude"], nlohmann::json(c.xds)) << c.name;
  }
}

// A possible ring the form of ice makes ice says so, as one the form rules
// out does.
TEST(ReportWriters, RingCalledIceByTheForm) {
  IceReport report = by_hand({{2, RingCall::kIce}, {5, RingCall::kIce}, {8, RingCall::kIce}});
  report.ice_form = hoarscan::IceForm::kCubic;
  report.rings[7].form_supported = true;
  EXPECT_EQ(hoarscan::form_rings(report), (std::vector<int>{2, 5}));
  const std::string text = hoarscan::report_text(report);
  EXPECT_TRUE(
      has_line(text,
               "ice by the form: ring 8 (1.90-1.94 A), short of ice on its own, but a "
               "ring of the cubic ice that rings 2 and 5 show"))
      << text;
  EXPECT_EQ(text.find("not ice by the form"), std::string::npos) << text;

  IceReport two = by_hand({{2, RingCall::kIce}, {5, RingCall::kIce}, {8, RingCall::kIce}});
  two.ice_form = hoarscan::IceForm::kCubic;
  two.rings[4].form_supported = two.rings[7].form_supported = true;
  EXPECT_TRUE(
      has_line(hoarscan::report_text(two),
               "ice by the form: rings 5 (2.21-2.29 A), 8 (1.90-1.94 A), short of ice on "
               "their own, but rings of the cubic ice that ring 2 shows"))
      << hoarscan::report_text(two);

  IceReport alone = by_hand({{17, RingCall::kClean}});
  alone.rings[16].strongest_rings_silent = true;
  EXPECT_TRUE(
      has_line(hoarscan::report_text(alone),
               "not ice by the strongest rings: ring 17 (1.22-1.24 A), ice on its own, "
               "but none of rings 1 to 3 (3.90, 3.67, 3.44 A) that could be judged "
               "leans to ice, and every form of ice shows some of them more strongly"))
      << hoarscan::report_text(alone);
  EXPECT_TRUE(nlohmann::json::parse(
      hoarscan::report_json(alone))["rings"][16]["strongest_rings_silent"]);
}

TEST(ReportWriters, JsonWritesNaNAsNull) {
  IceReport report = by_hand({{2, RingCall::kIce}});
  report.non_ice_score_iqr = std::nan("");
  report.data.d_max = std::nan("");
  const nlohmann::json json = nlohmann::json::parse(hoarscan::report_json(report));
  EXPECT_TRUE(json["non_ice_score_iqr"].is_null());
  EXPECT_TRUE(json["data"]["d_max"].is_null());
  EXPECT_TRUE(json["rings"][1]["score_highest"].is_null());
  EXPECT_TRUE(json["rings"][1]["excess"].is_null());
  EXPECT_EQ(json["rings"][1]["call"], "ice");
  EXPECT_EQ(json["rings"][0]["call"], "not covered");
  EXPECT_EQ(json["ice_rings"], nlohmann::json::array({2}));
  EXPECT_EQ(json["verdict"], "ice");
  EXPECT_EQ(json["schema_version"], hoarscan::kReportSchemaVersion);
  EXPECT_NEAR(json["exclude"][0]["d_max"].get<double>(), 1 / std::sqrt(0.071), 1e-12);
}

// Written as it is made, in pieces, the document is the same text to the
// byte: a name of invalid UTF-8 replaced, and bins past one piece.
TEST(ReportWriters, JsonStreamedIsTheSameText) {
  IceReport report = by_hand({{2, RingCall::kIce}});
  report.file = "bad\xff name.mtz";
  report.bins.resize(3000);
  for (std::size_t i = 0; i < report.bins.size(); ++i)
    report.bins[i].start = 0.001 * static_cast<double>(i);
  std::ostringstream streamed;
  hoarscan::write_report_json(report, streamed);
  EXPECT_GT(streamed.str().size(), 1u << 17);
  EXPECT_EQ(streamed.str(), hoarscan::report_json(report));
}

}  // namespace
