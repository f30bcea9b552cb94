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
       {"Nothing to exclude"}},
      {"clean",
       clean,
       {"class=\"verdict clean\"", "<p id=\"verdict\">no ice found</p>",
        "Nothing to exclude"},
       {"EXCLUDE_RESOLUTION_RANGE", "id=\"copy-xds\""}},
  };
  for (const auto& c : cases) {
    const std::string page = hoarscan::report_html(c.report);
    for (const std::string& text : c.present)
      EXPECT_NE(page.find(text), std::string::npos) << c.name << ": " << text;
    for (const std::string& text : c.absent)
      EXPECT_EQ(page.find(text), std::string::npos) << c.name << ": " << text;
  }
}

// One row per ring and per bin, and every marker of the template filled.
TEST(ReportHtml, Tables) {
  const hoarscan::IceReport& report = example_report();
  const std::string page = hoarscan::report_html(report);
  EXPECT_EQ(count(page, "<tr class=\"call-"), 25u);
  EXPECT_EQ(count(page, "<tr class=\"call-ice\">"), 2u);
  EXPECT_EQ(count(page, "<tr class=\"call-not-covered\">"), 19u);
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
