// The survey page as text: its counts name whatever verdicts and statuses the
// files have, its data island parses back to every file with one call code per
// ring, and text from the files never becomes markup. The browser test
// (page_browser_test.py) checks what a browser makes of it.
#include "report/survey_html.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using hoarscan::SurveyEntry;
using hoarscan::SurveyRingCall;

SurveyEntry analysed(const std::string& file, const std::string& verdict,
                     const std::vector<std::pair<int, std::string>>& calls) {
  SurveyEntry entry;
  entry.file = file;
  entry.page = "page.html";
  entry.status = "ok";
  entry.verdict = verdict;
  entry.kind = "amplitudes";
  entry.reflections = 5012;
  entry.resolution = 2.06;
  for (const auto& [ring, call] : calls)
    entry.calls.push_back({ring, 4.0 - ring * 0.1, 3.9 - ring * 0.1, call});
  return entry;
}

SurveyEntry failed(const std::string& file, const std::string& status,
                   const std::string& message) {
  SurveyEntry entry;
  entry.file = file;
  entry.status = status;
  entry.message = message;
  return entry;
}

nlohmann::json data_island(const std::string& page) {
  const std::string open = "<script type=\"application/json\" id=\"survey-data\">";
  const std::size_t start = page.find(open);
  EXPECT_NE(start, std::string::npos);
  const std::size_t end = page.find("</script>", start);
  return nlohmann::json::parse(page.substr(start + open.size(), end - start - open.size()));
}

TEST(SurveyPage, CountsNameEveryVerdictAndStatusSeen) {
  const std::string page =
      hoarscan::survey_html({analysed("a", "clean", {}), analysed("b", "ice", {}),
                             analysed("c", "undetermined", {}), analysed("d", "ice", {}),
                             analysed("g", "tainted", {}), failed("e", "failed", "no"),
                             failed("f", "timeout", "late")},
                            "9.9");
  const struct {
    const char* filter;
    const char* shown;
  } counts[] = {{"", "7</span> files"},
                {"verdict:ice", "2</span> ice"},
                {"verdict:tainted", "1</span> tainted"},
                {"verdict:clean", "1</span> clean"},
                {"verdict:undetermined", "1</span> undetermined"},
                {"status:failed", "1</span> failed"},
                {"status:timeout", "1</span> timeout"}};
  std::size_t last = 0;
  for (const auto& count : counts) {
    const std::size_t at = page.find("data-filter=\"" + std::string(count.filter) + "\"");
    ASSERT_NE(at, std::string::npos) << count.filter;
    EXPECT_NE(page.find(count.shown, at), std::string::npos) << count.filter;
    // In that order: ice first, a verdict without a known place before clean,
    // undetermined after it and before the statuses.
    EXPECT_GE(at, last) << count.filter;
    last = at;
  }
  EXPECT_EQ(page.find("verdict:possible"), std::string::npos);
  EXPECT_NE(page.find("<title>Ice rings in 7 files: 2 with ice</title>"), std::string::npos);
}

TEST(SurveyPage, EveryFileWithOneCallCodePerRing) {
  // Ring 7 is judged in one file only; a call of a name the page does not
  // know is kept, listed after possible.
  const nlohmann::json survey = data_island(hoarscan::survey_html(
      {analysed("a", "ice", {{1, "clean"}, {2, "ice"}, {3, "possible"}}),
       analysed("b", "clean",
                {{1, "not covered"}, {2, "not judged"}, {3, "clean"}, {7, "tainted"}}),
       failed("c", "failed", "not an MTZ file")},
      "9.9"));
  EXPECT_EQ(survey["version"], "9.9");
  EXPECT_EQ(survey["calls"], nlohmann::json({"ice", "possible", "tainted", "not judged",
                                             "clean", "not covered"}));
  ASSERT_EQ(survey["rings"].size(), 4u);
  EXPECT_EQ(survey["rings"][3][0], 7);
  EXPECT_DOUBLE_EQ(survey["rings"][1][1].get<double>(), 3.8);
  const auto& files = survey["files"];
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0][10], "401.");
  EXPECT_EQ(files[1][10], "5342");
  EXPECT_EQ(files[2][10], "....");
  EXPECT_EQ(files[0][4], nlohmann::json({2}));
  EXPECT_EQ(files[0][5], nlohmann::json({3}));
  EXPECT_EQ(files[0][7], 5012);
  EXPECT_TRUE(files[2][7].is_null());
  EXPECT_TRUE(files[2][8].is_null());
  EXPECT_EQ(files[2][9], "not an MTZ file");
}

TEST(SurveyPage, TextFromTheFilesStaysText) {
  const std::string markup = "</script><img src=x onerror=alert(1)>\xE2\x80\xA8.mtz";
  const std::string lone_byte = "x\xFF.mtz";
  const std::string page = hoarscan::survey_html(
      {analysed(markup, "ice", {{1, "ice"}}), failed(lone_byte, "failed", markup)}, "9.9");
  EXPECT_EQ(page.find("<img"), std::string::npos);
  // The page's own two script elements close; nothing else does.
  std::size_t closes = 0;
  for (std::size_t at = page.find("</script"); at != std::string::npos;
       at = page.find("</script", at + 1))
    ++closes;
  EXPECT_EQ(closes, 2u);
  const nlohmann::json survey = data_island(page);
  EXPECT_EQ(survey["files"][0][0], markup);
  EXPECT_EQ(survey["files"][1][0], "x\xEF\xBF\xBD.mtz");  // U+FFFD for the lone byte
  EXPECT_EQ(survey["files"][1][9], markup);
}

}  // namespace
