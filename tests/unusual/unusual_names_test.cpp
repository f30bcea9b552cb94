// Intact files whose names the CCP4 library or Clipper would misread: each is
// refused with the name, the character and what to rename, and the names both
// read back as written are let through; the check run from threads; and the
// program on the files that crashed it before.
#include "reflections/mtz_file_check.h"

#include <gtest/gtest.h>

#include <fcntl.h>     // for open
#include <sys/stat.h>  // for fstat
#include <sys/wait.h>  // for WEXITSTATUS
#include <unistd.h>    // for write, dup, dup2

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>  // for std::system
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "analysis/bin_summaries.h"
#include "check_refusal.h"
#include "reflections/reflection_data.h"
#include "util/progress_log.h"

#include "mtz_writer.h"
#include "temp_dir.h"

namespace {

// Puts one unusual name at a time into a sound fixture and compares the refusal, empty for a file
// that passes, with the expected text. Part says which field of the fixture takes the name. The
// second test repeats the check from several threads while standard error points at a log, and
// looks for lost lines or moved streams. The last one runs the built program on stored files and
// reads its exit status and final error line.
enum class Part { kLabel, kDataset, kCrystal, kProject };

TEST(UnusualNames, EachMisreadNameIsRefusedWithWhatToRename) {
  TempDir dir;
  // Some cases mark where a rule ends. 1e308 still fits a double and passes, 1e999 does not and is
  // refused. A '/' is refused in a label or dataset name but passes in a project name. A label of
  // 30 characters and a dataset name of 64 pass.
  const struct {
    Part part;
    std::string name;
    std::string message;  // after "<path>: "; "" when the file passes
  } cases[] = {
      {Part::kLabel, "ab,cdef",
       "column label \"ab,cdef\" holds ',' which the CCP4 library "
       "reads as a separator; rename the column"},
      {Part::kLabel, "ab=cdef=ghijklmnop=qrst",
       "column label \"ab=cdef=ghijklmnop=qrst\" holds '=' which the CCP4 library reads as "
       "a separator; rename the column"},
      {Part::kLabel, "F!x",
       "column label \"F!x\" holds '!' which the CCP4 library reads as "
       "the start of a comment; rename the column"},
      {Part::kLabel, "F#x",
       "column label \"F#x\" holds '#' which the CCP4 library reads as "
       "the start of a comment; rename the column"},
      {Part::kLabel, "F/x",
       "column label \"F/x\" holds '/' which Clipper reads as part of "
       "a column path; rename the column"},
      {Part::kLabel, "F]x",
       "column label \"F]x\" holds ']' which Clipper reads as part of "
       "a column path; rename the column"},
      {Part::kLabel, "F x",
       "column label \"F x\" holds ' ' which the CCP4 library reads as "
       "a separator; rename the column"},
      {Part::kLabel, "'F",
       "column label \"'F\" holds ''' which the CCP4 library reads as a "
       "quote; rename the column"},
      {Part::kLabel, "1e999",
       "column label \"1e999\" reads as a number beyond the CCP4 "
       "library's range, which it warns of on standard output; "
       "rename the column"},
      {Part::kLabel, "*F",
       "column label \"*F\" holds '*' which Clipper reads as a wildcard "
       "in a column path; rename the column"},
      {Part::kDataset, "ds/x",
       "dataset name \"ds/x\" holds '/' which Clipper reads as "
       "part of a column path; rename the dataset"},
      {Part::kDataset, "my data",
       "dataset name \"my data\" holds ' ' which the CCP4 "
       "library reads as a separator; rename the dataset"},
      {Part::kDataset, "-",
       "dataset name \"-\" is '-' which the CCP4 library reads as a "
       "continuation mark; rename the dataset"},
      {Part::kCrystal, "xt[x",
       "crystal name \"xt[x\" holds '[' which Clipper reads as "
       "part of a column path; rename the crystal"},
      {Part::kCrystal, "x!t",
       "crystal name \"x!t\" holds '!' which the CCP4 library reads "
       "as the start of a comment; rename the crystal"},
      {Part::kProject, "p,r",
       "project name \"p,r\" holds ',' which the CCP4 library reads "
       "as a separator; rename the project"},
      // Clipper does not address projects, and the library reads these as written.
      {Part::kProject, "p/r[1]", ""},
      {Part::kLabel, "F$x", ""},
      {Part::kLabel, "F(+)", ""},
      {Part::kLabel, "F-x", ""},
      {Part::kLabel, "1e308", ""},
      {Part::kLabel, "F\xc3\xa9", ""},
      {Part::kLabel, "abcdefghijabcdefghijabcdefghij", ""},
      {Part::kDataset, std::string(64, 'd'), ""},
  };
  for (const auto& c : cases) {
    // A fresh fixture for each case, so that the name under test is the one thing changed and none
    // is left over from the case before.
    mtzfixture::MtzFile file = mtzfixture::small_file();
    switch (c.part) {
      case Part::kLabel:
        file.columns[0].label = c.name;
        break;
      case Part::kDataset:
        file.datasets[0].name = c.name;
        break;
      case Part::kCrystal:
        file.datasets[0].crystal = c.name;
        break;
      case Part::kProject:
        file.datasets[0].project = c.name;
        break;
    }
    const std::string path = dir.file("named.mtz");
    mtzfixture::write_mtz(path, file);
    // The path goes in front of a refusal only; a passing case expects a wholly empty string.
    // EXPECT rather than ASSERT lets the remaining cases run after a mismatch.
    EXPECT_EQ(refusal(path), c.message.empty() ? "" : path + ": " + c.message) << c.name;
  }
}

// The check must leave the process's streams alone: threads checking files at
// once, sound and refused ones, and threads reading and analysing the sound one,
// while another writes to standard error, lose none of its lines and leave
// standard output and error where they were.
TEST(UnusualNames, ChecksFromThreadsLeaveTheStreamsAlone) {
  TempDir dir;
  const std::string good = dir.file("good.mtz");
  mtzfixture::write_mtz(good, mtzfixture::small_file());
  mtzfixture::MtzFile named = mtzfixture::small_file();
  named.columns[0].label = "ab,cdef";
  const std::string refused = dir.file("refused.mtz");
  mtzfixture::write_mtz(refused, named);

  const std::string log = dir.file("stderr.txt");
  // Text still buffered in the C streams goes out now, or it could land in the log after the
  // switch.
  std::fflush(nullptr);
  const int saved_err = dup(STDERR_FILENO);
  const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(log_fd, 0);
  // From here standard error is the log. The descriptor number stays open through its own copy, so
  // log_fd can be closed.
  dup2(log_fd, STDERR_FILENO);
  close(log_fd);
  // Device and inode number together identify the file behind a descriptor, so a stream that was
  // pointed elsewhere and not put back shows as a changed pair.
  const auto identity = [](int fd) {
    struct stat status;
    fstat(fd, &status);
    return std::array<long, 2>{long(status.st_dev), long(status.st_ino)};
  };
  const std::array<long, 2> out_before = identity(STDOUT_FILENO);
  // Taken after the switch, so this is the identity of the log, not of the original standard
  // error.
  const std::array<long, 2> err_before = identity(STDERR_FILENO);

  constexpr int kCheckers = 4, kReaders = 2, kRounds = 50, kReads = 5, kLines = 2000;
  // The threads only count failures here; the assertion on the count waits until they have been
  // joined.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kCheckers; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // Threads 0 and 2 start with the good file, 1 and 3 with the refused one, and each
        // alternates from there. Over 50 rounds a thread checks each file 25 times.
        const bool sound = (round + t) % 2 == 0;
        if (refusal(sound ? good : refused).empty() != sound)
          ++wrong;
      }
    });
  for (int t = 0; t < kReaders; ++t)
    threads.emplace_back([&] {
      const hoarscan::ScopedProgressLog quiet(nullptr);
      for (int read = 0; read < kReads; ++read) {
        // Built anew for each read, so the reader threads share the file on disk but none of these
        // objects.
        hoarscan::ReflectionData data;
        data.Import(good);
        hoarscan::BinSummaries summaries;
        summaries.Run(data, 0.01);
        if (summaries.NoBins() == 0)
          ++wrong;
      }
    });
  // Each line goes straight to the descriptor in one write, with no stream buffer between. Were
  // standard error pointed elsewhere even for a moment, the lines written then would be missing
  // from the log. A failed or short write ends the thread, which also leaves the count below
  // kLines.
  threads.emplace_back([] {
    for (int line = 0; line < kLines; ++line)
      if (write(STDERR_FILENO, "line\n", 5) != 5)
        return;
  });
  for (std::thread& thread : threads)
    thread.join();
  // Both identities must be read before standard error is restored below, or err_after would
  // describe the original stream and differ from err_before.
  const std::array<long, 2> out_after = identity(STDOUT_FILENO);
  const std::array<long, 2> err_after = identity(STDERR_FILENO);
  dup2(saved_err, STDERR_FILENO);
  close(saved_err);

  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(out_after, out_before);
  EXPECT_EQ(err_after, err_before);
  std::ifstream in(log);
  int lines = 0;
  // Counts lines that read exactly "line". Other messages in the log do no harm on lines of their
  // own, but one that runs into a "line" costs a count.
  for (std::string text; std::getline(in, text);)
    lines += text == "line";
  EXPECT_EQ(lines, kLines);
}

}  // namespace

namespace {

// The files of tests/data/unusual crashed the program or ended in "Unknown
// exception encountered."; each run must now end in exit status 1 with the
// name's refusal as the last line on standard error.
TEST(UnusualNames, FilesThatCrashedBeforeAreRefused) {
  // A name may hold several special characters: the image tag has '/' ahead of '=', and the
  // expected message names the '/'.
  const struct {
    const char* file;
    const char* message;
  } cases[] = {
      {"label-img-tag.mtz",
       "column label \"<img/src=x/onerror=alert(1)>\" holds '/' which "
       "Clipper reads as part of a column path; rename the column"},
      {"label-equals.mtz",
       "column label \"lA4uP=oeg\" holds '=' which the CCP4 library reads "
       "as a separator; rename the column"},
      {"sigma-commas.mtz",
       "column label \"ab,cdef,ghijklmnop,qrst\" holds ',' which the CCP4 "
       "library reads as a separator; rename the column"},
      {"label-comma-ccp4.mtz",
       "column label \"cM7,LjUtJ\" holds ',' which the CCP4 library "
       "reads as a separator; rename the column"},
      {"crystal-bracket.mtz",
       "crystal name \"xt[x\" holds '[' which Clipper reads as part "
       "of a column path; rename the crystal"},
      {"dataset-closing-bracket.mtz",
       "dataset name \"F]x\" holds ']' which Clipper reads "
       "as part of a column path; rename the dataset"},
      {"dataset-slash.mtz",
       "dataset name \"AYsdG1xrFNxY6qOlr4QnzNkAcsod@i4AygSIFz2pplrbDQcEpw/4D9LbHzLj.zGH\" "
       "holds '/' which Clipper reads as part of a column path; rename the dataset"},
      {"sigma-hash-ccp4.mtz",
       "column label \"d#SJnSt3.JCZaN\" holds '#' which the CCP4 "
       "library reads as the start of a comment; rename the column"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const std::string path = std::string(KESTRIN_UNUSUAL_DATA) + "/" + c.file;
    const std::string err = dir.file("stderr.txt");
    // HOARSCAN_BINARY is joined to the quotes beside it at compile time, so it must be defined as
    // a string literal. The redirection empties the error file on each run, so what is read below
    // comes from this case alone.
    const std::string command =
        "'" HOARSCAN_BINARY "' '" + path + "' >/dev/null 2>'" + err + "'";
    const int raw = std::system(command.c_str());
    // system returns a wait status, not the exit code: on Linux an exit status of 1 arrives as
    // 256. A crash fails this check whether it shows as a signal or as the shell's 128 plus the
    // signal number, such as 139 for signal 11.
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << c.file << ": status " << raw;
    std::ifstream in(err);
    std::string line, last;
    // Whatever the program prints ahead of the refusal is passed over. With no output at all last
    // stays empty and the comparison fails.
    while (std::getline(in, line))
      last = line;
    EXPECT_EQ(last, "Exception encountered: " + path + ": " + c.message) << c.file;
  }
}

}  // namespace
