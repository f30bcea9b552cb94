// Whole-file writes and the per-thread progress stream.
#include "util/atomic_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "temp_dir.h"
#include "util/progress_log.h"

namespace {

namespace fs = std::filesystem;

std::string contents(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(AtomicFile, ReplacesTheTargetAndLeavesNoTemporaryFile) {
  const TempDir dir;
  const std::string target = dir.file("report.json");
  std::ofstream(target) << "old";
  hoarscan::write_file_atomically(target, "new text\n");
  EXPECT_EQ(contents(target), "new text\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFile, AFailedWriteNamesThePathAndKeepsNothing) {
  const TempDir dir;
  const std::string target = dir.file("missing-folder/report.json");
  try {
    hoarscan::write_file_atomically(target, "text");
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(target), std::string::npos) << e.what();
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(AtomicFile, ADeviceIsWrittenInPlaceNeverReplaced) {
  if (!fs::is_character_file("/dev/full"))
    GTEST_SKIP() << "no /dev/full";
  EXPECT_THROW(hoarscan::write_file_atomically("/dev/full", "text"), std::runtime_error);
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
  EXPECT_NO_THROW(hoarscan::write_file_atomically("/dev/null", "text"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST(AtomicFile, ThroughALinkTheLinkedFileIsReplaced) {
  const TempDir dir;
  std::ofstream(dir.file("real.json")) << "old";
  fs::create_symlink("real.json", dir.file("link.json"));
  hoarscan::write_file_atomically(dir.file("link.json"), "new");
  EXPECT_TRUE(fs::is_symlink(dir.file("link.json")));
  EXPECT_EQ(contents(dir.file("real.json")), "new");
}

TEST(ProgressLog, TheChoiceIsTheCallingThreadsOwnAndIsRestored) {
  std::ostringstream mine;
  std::ostringstream other;
  {
    const hoarscan::ScopedProgressLog guard(&mine);
    std::thread([&other] {
      // A thread that chose nothing still writes to standard output.
      EXPECT_EQ(&hoarscan::progress_log(), &std::cout);
      const hoarscan::ScopedProgressLog inner(&other);
      hoarscan::progress_log() << "other";
    }).join();
    hoarscan::progress_log() << "mine";
    {
      const hoarscan::ScopedProgressLog silent(nullptr);
      hoarscan::progress_log() << "nowhere";
    }
    hoarscan::progress_log() << " again";
  }
  EXPECT_EQ(mine.str(), "mine again");
  EXPECT_EQ(other.str(), "other");
  EXPECT_EQ(&hoarscan::progress_log(), &std::cout);
}

}  // namespace
