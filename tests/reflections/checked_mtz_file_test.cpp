// The check and the reader on one descriptor: a damaged file renamed over a
// checked one is never what the reader reads.
#include "reflections/checked_mtz_file.h"

#include <gtest/gtest.h>

#include <stdio.h>         // for rename
#include <sys/resource.h>  // for setrlimit
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "reflections/reflection_data.h"
#include "temp_dir.h"

namespace {

const std::string kData = KESTRIN_TEST_DATA;
const std::string kGood = kData + "/gemmi_5e5z.mtz";

int good_list_size() {
  hoarscan::ReflectionData data;
  data.Import(kGood);
  return data.GetInfo().num_reflections();
}
// Each crashed the CCP4 library or Clipper before the check refused it.
const char* const kCrashing[] = {"dataset-record-moved.mtz", "symm-and-project-swapped.mtz",
                                 "base-crystal-renamed.mtz"};

// Puts a copy of `from` in place of `to` in one step, as an editor or a
// pipeline writing a new version does.
void replace_with(const std::string& from, const std::string& to) {
  const std::string staged = to + ".new";
  std::filesystem::copy_file(from, staged, std::filesystem::copy_options::overwrite_existing);
  ASSERT_EQ(rename(staged.c_str(), to.c_str()), 0);
}

TEST(CheckedMtzFile, TheReaderReadsTheCheckedBytesAfterASwap) {
  TempDir dir;
  const std::string path = dir.file("data.mtz");
  const int expected = good_list_size();
  for (const char* damaged : kCrashing) {
    replace_with(kGood, path);
    const hoarscan::CheckedMtzFile checked(path);
    replace_with(kData + "/damaged/" + damaged, path);
    hoarscan::ReflectionData data;
    data.Import(checked.ReaderPath());
    EXPECT_EQ(data.GetInfo().num_reflections(), expected) << damaged;
    EXPECT_TRUE(data.ISigIExists()) << damaged;
  }
}

TEST(CheckedMtzFile, MessagesNameTheFileGiven) {
  TempDir dir;
  const std::string path = dir.file("bad.mtz");
  replace_with(kData + "/damaged/" + kCrashing[0], path);
  try {
    const hoarscan::CheckedMtzFile checked(path);
    ADD_FAILURE() << "a damaged file passed";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).compare(0, path.size() + 2, path + ": "), 0) << e.what();
  }
}

// Reads while another thread keeps renaming good and damaged files over the
// name: every read gives the good file or a refusal, never a crash. In a
// child, with its address space capped, so that a damaged file read unchecked
// fails there instead of taking the machine's memory; a fixed number of
// reads, not a time.
TEST(CheckedMtzFile, ReadsSurviveFilesRenamedOverThem) {
  TempDir dir;
  const std::string path = dir.file("swapped.mtz");
  replace_with(kGood, path);
  const int expected = good_list_size();
  std::cout.flush();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
#if !defined(__SANITIZE_ADDRESS__)
    const rlimit memory{2ULL << 30, 2ULL << 30};
    setrlimit(RLIMIT_AS, &memory);
#endif
    std::atomic<bool> done{false};
    std::thread swapper([&] {
      for (unsigned i = 0; !done; ++i) {
        const std::string from =
            i % 2 == 0 ? kGood : kData + "/damaged/" + kCrashing[i / 2 % 3];
        const std::string staged = path + ".new";
        std::error_code ignored;
        std::filesystem::copy_file(
            from, staged, std::filesystem::copy_options::overwrite_existing, ignored);
        rename(staged.c_str(), path.c_str());
      }
    });
    int wrong = 0;
    for (int i = 0; i < 400; ++i) {
      try {
        hoarscan::ReflectionData data;
        data.Import(path);
        wrong += data.GetInfo().num_reflections() != expected;
      } catch (const std::runtime_error&) {
        // refused: the damaged file was the one opened
      }
    }
    done = true;
    swapper.join();
    _exit(wrong == 0 ? 0 : 2);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status))
      << "the reader crashed: signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a read gave other data";
}

}  // namespace
