// hoarscan-report --html end to end: the page appears whole beside nothing
// else, replaces an older page, and a failure leaves no page and the old one as
// it was.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "file_bytes.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string kExample = KESTRIN_EXAMPLES "/xa_A71EV2A-x3186_refine_free.mtz";
const std::string kVerdict = "ice in rings 2 (3.58-3.75 A), 5 (2.21-2.29 A)";

struct Outcome {
  std::string out, err;
  int status;
};

Outcome run(const TempDir& dir, const std::string& input, const std::string& page) {
  const std::string command = "'" HOARSCAN_REPORT_BINARY "' '" + input + "' --html '" + page +
                              "' >'" + dir.file("stdout") + "' 2>'" + dir.file("stderr") +
                              "'";
  const int raw = std::system(command.c_str());
  return {slurp(dir.file("stdout")), slurp(dir.file("stderr")),
          WIFEXITED(raw) ? WEXITSTATUS(raw) : -1};
}

TEST(ReportPageCommand, WritesThePageWholeOrNotAtAll) {
  const struct {
    const char* name;
    std::string input;
    std::string page;  // inside the pages folder
    bool old_page;     // a page there before the run
    int status;
    bool new_page;  // the page afterwards is this run's
  } cases[] = {
      {"new page", kExample, "x3186.html", false, 0, true},
      {"older page replaced", kExample, "x3186.html", true, 0, true},
      {"folder missing", kExample, "missing/x3186.html", false, 1, false},
      {"analysis failed, no page", "/nonexistent.mtz", "x3186.html", false, 1, false},
      {"analysis failed, old page kept", "/nonexistent.mtz", "x3186.html", true, 1, false},
  };
  for (const auto& c : cases) {
    const TempDir dir;
    const fs::path pages = fs::path(dir.path()) / "pages";
    fs::create_directory(pages);
    const fs::path page = pages / c.page;
    if (c.old_page)
      std::ofstream(page) << "old page";
    const Outcome outcome = run(dir, c.input, page.string());
    EXPECT_EQ(outcome.status, c.status) << c.name << ": " << outcome.err;
    const std::string written = slurp(page.string());
    if (c.new_page) {
      EXPECT_EQ(written.rfind("<!DOCTYPE html>", 0), 0u) << c.name;
      EXPECT_EQ(written.substr(written.size() - 8), "</html>\n") << c.name;
      EXPECT_NE(outcome.out.find(kVerdict), std::string::npos) << c.name;
    } else {
      EXPECT_EQ(written, c.old_page ? "old page" : "") << c.name;
      EXPECT_NE(outcome.err.find("hoarscan-report: "), std::string::npos) << c.name;
    }
    // Nothing but the page: no temporary file left beside it.
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(pages)) {
      (void)entry;
      ++entries;
    }
    EXPECT_EQ(entries, c.new_page || c.old_page ? 1u : 0u) << c.name;
  }
}

}  // namespace
