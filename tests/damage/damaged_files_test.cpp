// The damaged files of tests/data/damaged, each of which crashed, aborted or hung
// the program before it checked its input: every run must now end with exit
// status 1 and the refusal of the file on standard error.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "temp_dir.h"

namespace {

// Only a safeguard, so that a hang fails the test instead of stalling the suite;
// a good run takes a fraction of a second.
constexpr unsigned kSafeguardSeconds = 120;

struct Ending {
  // Tells how to read status: true makes it an exit code, false a signal number.
  bool exited = false;
  int status = -1;  // the exit status, or the signal that ended the run
  std::string err;
};

// Runs the program on one file in a child process, so that a crash or an abort there ends the
// child and not the test. Standard error goes to a file rather than a pipe, which lets the parent
// wait first and read afterwards without the child blocking on a full pipe.
Ending run_hoarscan(const std::string& mtz, const TempDir& scratch) {
  const std::string err_path = scratch.file("stderr.txt");
  // Both the C++ and the C buffers are emptied before the fork, so the child's copy of them holds
  // no pending test output.
  std::cout.flush();
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    // O_TRUNC lets every run share one scratch directory: the text of the run before is gone
    // before this one writes.
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // By default SIGALRM ends the process, so a hang comes back as exited false with that signal
    // as the status.
    alarm(kSafeguardSeconds);  // survives the exec
    // The argument list ends with a null that must be cast, because a variadic call does not
    // convert it to a pointer type by itself.
    execl(HOARSCAN_BINARY, "hoarscan", mtz.c_str(), static_cast<char*>(nullptr));
    // Reached only when the exec fails. _exit skips the exit handlers and stream flushing that the
    // child inherited from the test process, and 127 differs from the expected status 1, so the
    // test fails.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Ending ending;
  ending.exited = WIFEXITED(status);
  // WEXITSTATUS has a meaning only after a normal exit. Without WUNTRACED, waitpid reports only
  // children that have ended, so the other branch is a death by signal.
  ending.status = ending.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  std::ifstream in(err_path);
  std::stringstream text;
  text << in.rdbuf();
  ending.err = text.str();
  return ending;
}

TEST(DamagedFiles, EachIsRefusedWithItsMessage) {
  TempDir scratch;
  // How each file is damaged, and what it did before: tests/data/damaged/README.md.
  const struct {
    const char* file;
    // The text after the path, compared in full, so its numbers must match too. A header location
    // counts 4-byte words from 1: location 3550 is byte (3550 - 1) * 4 = 14196. For the reflection
    // count, 8 columns * 442 reflections * 4 bytes = 14144, while 441 reflections give the 14112
    // bytes present.
    const char* message;
  } cases[] = {
      {"header-location-off-by-one.mtz",
       "damaged MTZ file: no VERS record at header location 3550 (byte 14196)"},
      {"file-header-bytes.mtz",
       "damaged MTZ file: no VERS record at header location 3434 (byte 13732)"},
      {"cut-in-header.mtz",
       "damaged MTZ header: the header records end without an END record (cut short?)"},
      {"end-record-dropped.mtz",
       "damaged MTZ header: the header records end without an END record (cut short?)"},
      {"batch-headers-cut.mtz",
       "damaged MTZ header: no MTZENDOFHEADERS record after END (cut short?)"},
      {"endofheaders-blanked.mtz",
       "damaged MTZ header: no MTZENDOFHEADERS record after END (cut short?)"},
      {"dataset-record-moved.mtz",
       "damaged MTZ header: the PROJECT, CRYSTAL and DATASET records of dataset 1 do not "
       "follow one another"},
      {"symm-and-project-swapped.mtz",
       "damaged MTZ header: the PROJECT, CRYSTAL and DATASET records of dataset 1 do not "
       "follow one another"},
      {"base-crystal-renamed.mtz",
       "damaged MTZ header: dataset 0 is the base dataset HKL_base, but its crystal is "
       "\"HLK_base\" of project \"HKL_base\""},
      {"project-record-dropped.mtz",
       "damaged MTZ header: the PROJECT, CRYSTAL and DATASET records of dataset 1 do not "
       "follow one another"},
      {"vers-record-overwritten.mtz",
       "damaged MTZ file: no VERS record at header location 3549 (byte 14192)"},
      {"junk-in-reflections.mtz",
       "damaged MTZ file: no VERS record at header location 3549 (byte 14192)"},
      {"junk-after-file-header.mtz",
       "damaged MTZ file: no VERS record at header location 3549 (byte 14192)"},
      {"column-record-doubled.mtz",
       "damaged MTZ header: NCOL gives 8 columns but there are 9 COLUMN records"},
      {"ncol-too-many.mtz",
       "damaged MTZ header: NCOL gives 9 columns but there are 8 COLUMN records"},
      {"nref-too-many.mtz",
       "damaged MTZ file: 8 columns of 442 reflections need 14144 bytes of reflection "
       "records, the file has 14112"},
      {"continuation-mark.mtz",
       "damaged MTZ header: malformed PROJECT record \"PROJECT       1 5e5z &\""},
      {"history-negative.mtz",
       "damaged MTZ header: malformed MTZHIST record \"MTZHIST  -5\""},
      {"header-bytes-flipped.mtz",
       "damaged MTZ header: malformed VALM record \"VALM NAN                                 "
       " +\""},
      {"junk-header-record.mtz",
       "damaged MTZ header: malformed CRYSTAL record \"CRYSTAL "
       "c--8o|&Sywwx4s|TVX:idX>iCs`Dx6v"
       "Zy^?x:n&18FPaj'T%<[.XKHe `c}P4c?Y$E3s\"76E\""},
      {"syminf-name-too-long.mtz",
       "damaged MTZ header: malformed SYMINF record \"SYMINF   2  2 P     4             "
       "'P123456789012345678901234567890'   PG2\""},
      {"syminf-quote-lost.mtz",
       "damaged MTZ header: malformed SYMINF record \"SYMINF   2  2 P     4             "
       "OP 1 21 1'   PG2\""},
      {"syminf-8000-operators.mtz",
       "damaged MTZ header: SYMINF gives 8000 symmetry operators"},
      {"sort-column-huge.mtz", "damaged MTZ header: SORT names column 2147483647 of 8"},
      {"cell-edge-huge.mtz",
       "damaged MTZ header: crystal HKL_base has cell 1e+30 9.609 19.029 90 101.224 90, "
       "which is not a valid cell"},
      {"symop-two-fields.mtz", "damaged MTZ header: malformed SYMM record \"SYMM X,Y\""},
      {"symop-stray-dot.mtz",
       "damaged MTZ header: malformed SYMM record \"SYMM -X.  Y+1/2,  -Z\""},
      {"symop-odd-axis.mtz",
       "damaged MTZ header: the symmetry operators form a group in a setting that Clipper "
       "cannot read"},
      // 4/3 pi 1000^1.5 times the cell volume 1729.5 over twice the 2 operators.
      {"resolution-limit-huge.mtz",
       "damaged MTZ header: resolution limit 0.0316228 A would give about 5.72727e+07 "
       "unique reflections, the file holds 441"},
      {"index-infinite.mtz",
       "damaged MTZ reflection record 398: Miller index L is inf, not a whole number"},
      {"index-past-int-range.mtz",
       "damaged MTZ reflection record 281: reflection 1 1 2.14748e+09 at 8.69159e-09 A lies "
       "beyond the resolution limit 1.66396 A"},
      {"reflection-bytes-flipped.mtz",
       "damaged MTZ reflection record 54: reflection -4 4.72237e+21 1 at 2.03478e-21 A lies "
       "beyond the resolution limit 1.66396 A"},
  };
  for (const auto& c : cases) {
    const std::string path = std::string(KESTRIN_TEST_DATA) + "/damaged/" + c.file;
    // A missing input also ends the program with status 1, so without this check a wrong data path
    // would show up as a wrong message for the file.
    ASSERT_TRUE(std::ifstream(path).good()) << path;
    const Ending ending = run_hoarscan(path, scratch);
    // Checked apart from the status, because a run ended by signal 1 would also carry status 1.
    // The checks on the run are not fatal, so one bad file does not hide the results of the
    // others.
    EXPECT_TRUE(ending.exited) << c.file << ": ended by signal " << ending.status;
    EXPECT_EQ(ending.status, 1) << c.file;
    // Equality over the whole stream also fails on any extra line, such as a library's warning
    // before the refusal. The path must appear exactly as it was passed.
    EXPECT_EQ(ending.err, "Exception encountered: " + path + ": " + c.message + "\n")
        << c.file;
  }
}

}  // namespace
