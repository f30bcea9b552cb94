// The closing line of counts: one file is a file.
#include "batch/batch_progress.h"

#include <sstream>

#include <gtest/gtest.h>

namespace {

// Closes a batch's progress display with given counts and checks how its output starts: "1 file",
// but "0 files" and "2 files".
TEST(BatchProgress, ClosingLineCountsFilesInTheRightNumber) {
  const struct {
    unsigned long files;
    const char* shown;
  } cases[] = {{0, "hoarscan-report: 0 files: 0 ok,"},
               {1, "hoarscan-report: 1 file: 1 ok,"},
               {2, "hoarscan-report: 2 files: 2 ok,"}};
  for (const auto& c : cases) {
    std::ostringstream out;
    hoarscan::BatchCounts counts;
    counts.files = c.files;
    counts.ok = c.files;
    hoarscan::BatchProgress progress(&out, false, c.files);
    progress.Close(counts);
    // rfind from position 0 can match only at the start, so text after the prefix is left free.
    EXPECT_EQ(out.str().rfind(c.shown, 0), 0u) << out.str();
  }
}

}  // namespace
