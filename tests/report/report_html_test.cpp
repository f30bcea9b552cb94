// The report page as text: what the file and the command line put into it stays
// text, the charts' data island parses back to the same values, and the page
// needs nothing from outside. The browser test (page_browser_test.py) checks
// what a browser makes of it.
#include "report/report_html.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "facade/analyse_file.h"
#include "report/page_assets.h"
#include "report/report_writers.h"
#include "util/html_text.h"

namespace {

const std::string kExample = KESTRIN_EXAMPLES "/xa_A71EV2A-x3186_refine_free.mtz";

const hoarscan::IceReport& example_report() {
  static const hoarscan::IceReport report = hoarscan::analyse_file(kExample);
  return report;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + 1))
    ++n;
  return n;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The page without the charting library, whose code is not ours to inspect.
std::string own_part(const std::string& page) {
  const std::string_view plotly = hoarscan::page_asset(hoarscan::PageAsset::kPlotly);
  const std::size_t at = page.find(plotly);
  EXPECT_NE(at, std::string::npos) << "the charting library is not inlined whole";
  if (at == std::string::npos)
    return page;
  return page.substr(0, at) + page.substr(at + plotly.size());
}

// The report's page holds every text of `present` and none of `absent`.
void expect_page_texts(const std::string& name, const hoarscan::IceReport& report,
                       const std::vector<std::string>& present,
                       const std::vector<std::string>& absent) {
  const std::string page = hoarscan::report_html(report);
  for (const std::string& text : present)
    EXPECT_NE(page.find(text), std::string::npos) << name << ": " << text;
  for (const std::string& text : absent)
    EXPECT_EQ(page.find(text), std::string::npos) << name << ": " << text;
}

std::string data_island(const std::string& page) {
  const std::string open = "<script type=\"application/json\" id=\"report-data\">";
  const std::size_t begin = page.find(open);
  if (begin == std::string::npos)
    return {};
  const std::size_t end = page.find("</script>", begin);
  return page.substr(begin + open.size(), end - begin - open.size());
}

TEST(ReportHtml, HostileNamesStayText) {
  const struct {
    const char* name;
    std::string file, label, space_group;
  } cases[] = {
      {"markup in the file name", "\"><img src=x onerror=alert(1)>.mtz", "F", "C 1 2 1"},
      {"end of script in a folder name", "</script><script>alert(1)</script>.mtz", "F",
       "C 1 2 1"},
      {"markup in a column label", "x.mtz", "<svg><script>alert(1)", "C 1 2 1"},
      {"quotes in a label and the space group", "x.mtz", "';alert(1);'", "';alert(1);'"},
      {"comment opener and separators", "<!--\xE2\x80\xA8.mtz", "I<b>", "P 1"},
  };
  for (const auto& c : cases) {
    hoarscan::IceReport report = example_report();
    report.file = c.file;
    report.data.labels = {c.label, "SIGF"};
    report.data.space_group = c.space_group;
    const std::string page = hoarscan::report_html(report);
    const std::string own = own_part(page);
    const std::string island = data_island(page);
    std::string outside_island = own;
    outside_island.erase(outside_island.find(island), island.size());
    for (const std::string& hostile : {c.file, c.label, c.space_group}) {
      if (hostile.find_first_of("<>\"'") != std::string::npos) {
        EXPECT_EQ(outside_island.find(hostile), std::string::npos)
            << c.name << ": " << hostile;
      }
    }
    EXPECT_EQ(island.find_first_of("<>&"), std::string::npos) << c.name;
    EXPECT_EQ(island.find("\xE2\x80\xA8"), std::string::npos) << c.name;
    // The page's own three scripts and nothing else: data, charting library, page code.
    EXPECT_EQ(count(lower(own), "<script"), 3u) << c.name;
    EXPECT_EQ(count(lower(own), "</script"), 3u) << c.name;
    EXPECT_EQ(count(own, "<!--"), 0u) << c.name;
    EXPECT_NE(own.find("title=\"" + hoarscan::html_escape(c.file) + "\""), std::string::npos)
        << c.name;
    const nlohmann::json data = nlohmann::json::parse(island);
    EXPECT_EQ(data.at("file"), c.file) << c.name;
    EXPECT_EQ(data.at("data").at("labels").at(0), c.label) << c.name;
  }
}

TEST(ReportHtml, SelfContained) {
  const std::string own = lower(own_part(hoarscan::report_html(example_report())));
  for (const char* outside : {"<link", "<img", "<iframe", "<object", "<embed",
                              "src=", "http:", "https:", "@import", "url("})
    EXPECT_EQ(own.find(outside), std::string::npos) << outside;
  EXPECT_NE(own.find("content-security-policy"), std::string::npos);
}

TEST(ReportHtml, VerdictAndExclusion) {
  hoarscan::IceReport ice = example_report();
  // A possible ring beside the ice, which the example file itself no longer has.
  ice.rings[2].call = hoarscan::RingCall::kPossible;
  ice.rings[2].form_contradicted = false;
  ice.possible_rings = {3};
  hoarscan::IceReport clean = ice;
  clean.verdict = hoarscan::Verdict::kClean;
  clean.ice_rings.clear();
  clean.possible_rings.clear();
  clean.exclude.clear();
  const struct {
    const char* name;
    const hoarscan::IceReport& report;
    std::vector<std::string> present, absent;
  } cases[] = {
      {"ice",
       ice,
       {"class=\"verdict ice\"",
        "<p id=\"verdict\">ice in rings 2 (3.58-3.75 A), 5 (2.21-2.29 A)</p>",
        "EXCLUDE_RESOLUTION_RANGE= 3.76 3.58\nEXCLUDE_RESOLUTION_RANGE= 2.30 2.20</pre>",
        "3.76-3.58\n2.30-2.20</pre>", "id=\"copy-xds\"",
        // Under the ice verdict, the rings it does not name.
        "Possible ice also in ring 3.", "): ring 6.</p>"},
       {"Nothing to exclude", "id=\"form-", "A hatched bar"}},
      {"clean",
       clean,
       {"class=\"verdict clean\"", "<p id=\"verdict\">no ice found</p>",
        "Nothing to exclude"},
       {"EXCLUDE_RESOLUTION_RANGE", "id=\"copy-xds\""}},
  };
  for (const auto& c : cases)
    expect_page_texts(c.name, c.report, c.present, c.absent);
}

// The form of ice, and the rings whose call it set, which the evidence chart's
// bars alone would misread: in words in the verdict box.
TEST(ReportHtml, FormOfIce) {
  using hoarscan::RingCall;
  // Ring 1 called ice on its own evidence names hexagonal ice; ring 4, possible
  // on its own, is then a ring of it.
  hoarscan::IceReport hexagonal = example_report();
  hexagonal.rings[0].call = RingCall::kIce;
  hexagonal.rings[2].form_contradicted = false;
  hexagonal.rings[3].call = RingCall::kIce;
  hexagonal.rings[3].form_supported = true;
  hexagonal.rings[3].combined_z = 4.6;
  hexagonal.ice_form = hoarscan::IceForm::kHexagonal;
  // Ice at 1.22 A alone, with rings 1 to 3 showing nothing.
  hoarscan::IceReport alone = example_report();
  alone.rings[2].form_contradicted = false;
  alone.rings[16].strongest_rings_silent = true;
  alone.rings[16].combined_z = 6.4;
  const struct {
    const char* name;
    const hoarscan::IceReport& report;
    std::vector<std::string> present, absent;
  } cases[] = {
      {"cubic, a ring only hexagonal ice has called clean",
       example_report(),
       {"The ice is cubic: rings 2 (3.67 \xC3\x85) and 5 (2.25 \xC3\x85), which both forms "
        "of ice have, are called ice, but rings 1 and 3 (3.90 and 3.44 \xC3\x85), which "
        "only hexagonal ice has, are not.",
        "<p class=\"verdict-notes\" id=\"form-clean-note\">Not ice by the form of ice: ring "
        "3 (3.48\xE2\x80\x93"
        "3.37 \xC3\x85, CombinedZ 5.24) is called clean, though on its "
        "own evidence it would be possible, because only hexagonal ice has a ring there "
        "and hexagonal ice's strongest ring, 1 (3.90 \xC3\x85), shows no added intensity.",
        "A hatched bar with a star"},
       {"id=\"form-ice-note\"", "A\nA"}},
      {"hexagonal, a ring of it short of ice called ice",
       hexagonal,
       {"The ice is hexagonal: ring 1 (3.90 \xC3\x85), which only hexagonal ice has, is "
        "called ice.",
        "Ice by the form of ice: ring 4 (2.69\xE2\x80\x93"
        "2.64 \xC3\x85, CombinedZ 4.60) is "
        "called ice, though its own evidence falls short of ice, because it is a ring "
        "of the hexagonal ice that rings 1, 2 and 5 show.",
        "A hatched bar with a star"},
       {"id=\"form-clean-note\"", "Seen:"}},
      {"a ring called clean though ice on its own, rings 1 to 3 silent",
       alone,
       {"<p class=\"verdict-notes\" id=\"strongest-clean-note\">Not ice by the strongest "
        "rings: ring 17 (1.24\xE2\x80\x93"
        "1.22 \xC3\x85, CombinedZ 6.40) is called clean, though on its own evidence it would "
        "be ice, because none of rings 1 to 3 (3.90, 3.67 and 3.44 \xC3\x85) that could be "
        "judged leans to ice, and every form of ice shows some of them more strongly.",
        "A hatched bar with a star"},
       {"id=\"form-clean-note\""}},
  };
  for (const auto& c : cases)
    expect_page_texts(c.name, c.report, c.present, c.absent);
}

// Ice on some images only: both ways out, as the text report gives them.
TEST(ReportHtml, IceOnSomeImages) {
  hoarscan::IceReport report = example_report();
  hoarscan::ImageRangeReport clean, iced;
  clean.first_image = 1, clean.last_image = 10, clean.analysed = true;
  iced.first_image = 11, iced.last_image = 20, iced.analysed = true;
  iced.verdict = hoarscan::Verdict::kIce;
  iced.ice_rings = {1, 2};  // ring 2 is the whole sweep's already
  report.image_ranges = {clean, iced};
  report.exclude_images = {{11, 20}};
  const std::string page = hoarscan::report_html(report);
  EXPECT_NE(page.find("<pre id=\"xds-image-lines\">EXCLUDE_DATA_RANGE= 11 20</pre>"),
            std::string::npos);
  // Ring 1 is 1/d^2 0.064-0.069: 3.9528-3.8069 A, rounded outwards.
  EXPECT_NE(page.find("<pre id=\"xds-image-ring-lines\">EXCLUDE_RESOLUTION_RANGE= 3.96 "
                      "3.80</pre>"),
            std::string::npos);
  EXPECT_NE(page.find("id=\"range-legend\""), std::string::npos);
  EXPECT_EQ(hoarscan::report_html(example_report()).find("id=\"image-ranges\""),
            std::string::npos);

  // The verdict box points to those images, also where the whole sweep has
  // nothing to exclude, which alone would read as no ice at all.
  const std::string pointer =
      "Ice on some images only, not in the whole sweep: images 11&ndash;20";
  EXPECT_NE(page.find(pointer), std::string::npos);
  EXPECT_NE(page.find("id=\"images-ice\""), std::string::npos);
  EXPECT_NE(page.find("class=\"verdict ice\""), std::string::npos);
  report.exclude.clear();
  report.verdict = hoarscan::Verdict::kClean;
  const std::string sweep_clean = hoarscan::report_html(report);
  EXPECT_NE(sweep_clean.find("Nothing to exclude for the whole sweep"), std::string::npos);
  EXPECT_NE(sweep_clean.find(pointer), std::string::npos);
  // The whole sweep's verdict stays, in the ice colour's edge.
  EXPECT_NE(sweep_clean.find("class=\"verdict clean images-ice\""), std::string::npos);
  EXPECT_EQ(hoarscan::report_html(example_report()).find("id=\"images-note\""),
            std::string::npos);
}

// One row per ring and per bin, and every marker of the template filled.
TEST(ReportHtml, Tables) {
  const hoarscan::IceReport& report = example_report();
  const std::string page = hoarscan::report_html(report);
  EXPECT_EQ(count(page, "<tr class=\"call-"), 25u);
  EXPECT_EQ(count(page, "<tr class=\"call-ice\">"), 2u);
  EXPECT_EQ(count(page, "<tr class=\"call-not-covered\">"), 19u);
  // Ring 1's Z lies just below zero: shown as 0.00, not -0.00.
  ASSERT_LT(report.rings[0].z, 0);
  ASSERT_GT(report.rings[0].z, -0.005);
  const std::size_t rings_at = page.find("<table id=\"rings\">");
  const std::string rings = page.substr(rings_at, page.find("</table>", rings_at) - rings_at);
  EXPECT_EQ(rings.find(">-0.00<"), std::string::npos);
  EXPECT_NE(rings.find("<td>yes</td><td>0.00</td>"), std::string::npos);
  const std::size_t bins_at = page.find("<table id=\"bins\">");
  ASSERT_NE(bins_at, std::string::npos);
  const std::string bins = page.substr(bins_at, page.find("</table>", bins_at) - bins_at);
  EXPECT_EQ(count(bins, "<tr"), report.bins.size() + 1);  // and the header row
  EXPECT_NE(page.find("(" + std::to_string(report.bins.size()) + " bins)"),
            std::string::npos);
  EXPECT_EQ(page.find("<!--kestrin:"), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(data_island(page)),
            nlohmann::json::parse(hoarscan::report_json(report)));
}

}  // namespace
