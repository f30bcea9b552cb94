// Whole-file writes: what each kind of target becomes (replaced, written in
// place, appended to through a descriptor), the modes kept and given, the
// failures, and the per-thread progress stream.
#include "util/atomic_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "temp_dir.h"
#include "umask_calls.h"
#include "util/progress_log.h"
#include "util/write_target.h"
#include "write_targets.h"

namespace {

namespace fs = std::filesystem;

std::string contents(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Counts the direct entries of a folder, hidden ones included; a subfolder adds one whatever it
// holds. Taken before and after a write, the count shows a temporary file left under its own name.
std::size_t entries(const std::string& folder) {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// The process's umask for a while (it is read by setting it, hence the pair).
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : saved(umask(mask)) {}
  ~ScopedUmask() { umask(saved); }

 private:
  mode_t saved;
};

TEST(AtomicFile, RegularFilesAreReplacedAndLinksKept) {
  const struct {
    const char* name;
    std::function<void(const TempDir&)> make;  // makes "out.json" and what it leads to
    const char* written;                       // the file that must hold the text
  } cases[] = {
      {"new file", [](const TempDir&) {}, "out.json"},
      {"existing file", [](const TempDir& d) { std::ofstream(d.file("out.json")) << "old"; },
       "out.json"},
      {"link to a file",
       [](const TempDir& d) {
         std::ofstream(d.file("real.json")) << "old";
         fs::create_symlink("real.json", d.file("out.json"));
       },
       "real.json"},
      {"chain of links",
       [](const TempDir& d) {
         fs::create_directory(d.file("sub"));
         std::ofstream(d.file("sub/real.json")) << "old";
         // Relative to sub, where this link lies, not to the folder of out.json. Each step of the
         // chain has to be resolved from its own link's folder, which leads from out.json to
         // sub/middle.json and then to sub/real.json.
         fs::create_symlink("real.json", d.file("sub/middle.json"));
         fs::create_symlink("sub/middle.json", d.file("out.json"));
       },
       "sub/real.json"},
      {"dangling link",
       [](const TempDir& d) { fs::create_symlink("later.json", d.file("out.json")); },
       "later.json"},
  };
  for (const auto& c : cases) {
    const TempDir dir;
    c.make(dir);
    const bool link = fs::is_symlink(dir.file("out.json"));
    // The number of entries expected afterwards: one more when the file to be written does not
    // exist yet. A new file gives 0 + 1 = 1, the dangling link 1 + 1 = 2, and an existing file
    // stays at 1 + 0.
    const std::size_t before =
        entries(dir.path()) + (fs::exists(dir.file(c.written)) ? 0 : 1);
    hoarscan::write_file_atomically(dir.file("out.json"), "new text\n");
    EXPECT_EQ(contents(dir.file(c.written)), "new text\n") << c.name;
    EXPECT_EQ(fs::is_symlink(dir.file("out.json")), link) << c.name;
    EXPECT_EQ(entries(dir.path()), before) << c.name << ": a temporary file left behind?";
  }
}

// A rename onto any of these would put a plain file in the place of a device
// node, a FIFO or a log that a stream of the process is appending to.
TEST(AtomicFile, DevicesFifosAndStreamsAreWrittenInPlace) {
  const TempDir dir;
  const std::string log = dir.file("all.log");
  std::ofstream(log) << "earlier\n";
  // A rename would bring in another file with another inode. log_fd keeps this one open through
  // the loop, so its number cannot be freed and given to a replacement.
  const ino_t log_inode = lstat_of(log).st_ino;
  const int log_fd = open(log.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(log_fd, 0);
  const std::string fd_name = std::to_string(log_fd);

  const struct {
    const char* name;
    std::string path;
    bool through_stdout;  // standard output appends to the log meanwhile
  } streams[] = {
      {"/proc/self/fd/N", "/proc/self/fd/" + fd_name, false},
      {"/dev/fd/N", "/dev/fd/" + fd_name, false},
      {"/proc/self/fd/1", "/proc/self/fd/1", true},
      {"-", "-", true},
      {"a link such as /dev/stdout", dir.file("stdout"), true},
      {"a link to that link", dir.file("stdout-link"), true},
  };
  // Our own, like the system's: a faulty writer may replace these.
  fs::create_symlink("/proc/self/fd/1", dir.file("stdout"));
  fs::create_symlink("stdout", dir.file("stdout-link"));
  // Grows by one line per case, since each write must add to the log and leave the earlier lines:
  // after two cases it holds "earlier", "/proc/self/fd/N" and "/dev/fd/N", a line each.
  std::string expected = "earlier\n";
  for (const auto& c : streams) {
    {
      std::unique_ptr<Redirected> redirect;
      if (c.through_stdout)
        redirect = std::make_unique<Redirected>(STDOUT_FILENO, log);
      hoarscan::write_file_atomically(c.path, std::string(c.name) + "\n");
    }
    expected += std::string(c.name) + "\n";
    EXPECT_EQ(contents(log), expected) << c.name;
    EXPECT_EQ(lstat_of(log).st_ino, log_inode) << c.name << ": the log was replaced";
  }
  close(log_fd);

  {
    // The pipe has to be open for reading before the write, because opening a FIFO for writing
    // alone waits for a reader. The text is short enough to stay in the pipe until Drain takes it,
    // so one thread can do both.
    OpenFifo fifo(dir.file("pipe"));
    hoarscan::write_file_atomically(dir.file("pipe"), "through the pipe\n");
    EXPECT_TRUE(S_ISFIFO(lstat_of(dir.file("pipe")).st_mode));
    EXPECT_EQ(fifo.Drain(), "through the pipe\n");
  }
  const std::string null_device = harmless_null_device(dir.path());
  if (!null_device.empty()) {
    EXPECT_NO_THROW(hoarscan::write_file_atomically(null_device, "text"));
    EXPECT_TRUE(S_ISCHR(lstat_of(null_device).st_mode));
  }
}

TEST(AtomicFile, AReplacedFileKeepsItsModeAndANewOneFollowsTheUmask) {
  const struct {
    const char* name;
    mode_t mask;
    int existing;  // the mode of the file there before, -1 for none
    // A new file gets 0666 without the bits of the mask: 0666 & ~022 is 0644, 0666 & ~077 is 0600.
    // An existing file keeps its mode whatever the mask: for 0664 under 077 the temporary file is
    // created as 0600 and then set to 0664 by fchmod, which ignores the umask.
    mode_t expected;
  } cases[] = {
      {"new, umask 022", 022, -1, 0644},
      {"new, umask 077", 077, -1, 0600},
      {"new, umask 002", 002, -1, 0664},
      {"private file, umask 022", 022, 0600, 0600},
      {"shared file, umask 077", 077, 0664, 0664},
      {"read-only file", 022, 0444, 0444},
  };
  for (const auto& c : cases) {
    const TempDir dir;
    const std::string path = dir.file("report.json");
    if (c.existing >= 0) {
      std::ofstream(path) << "old";
      // chmod is not cut by the umask, so the old file has exactly the mode of the case, whatever
      // mask the tests were started with.
      chmod(path.c_str(), static_cast<mode_t>(c.existing));
    }
    const ScopedUmask mask(c.mask);
    // The 0444 file can be replaced too: a rename needs write permission on the folder, not on the
    // file, and the open that creates a file gives a writable descriptor whatever mode the file
    // gets.
    hoarscan::write_file_atomically(path, "new");
    EXPECT_EQ(permissions_of(path), c.expected) << c.name;
  }
}

// The umask belongs to the whole process: a writer that set it even for a
// moment would give files created meanwhile by other threads the wrong mode.
TEST(AtomicFile, TheUmaskIsNeverSet) {
  const TempDir dir;
  std::ofstream(dir.file("old.json")) << "old";
  // Only the difference counts, as ScopedUmask in another test calls umask as well.
  const int before = umask_calls;
  hoarscan::write_file_atomically(dir.file("new.json"), "text");
  hoarscan::write_file_atomically(dir.file("old.json"), "text");
  EXPECT_EQ(umask_calls - before, 0);
}

TEST(AtomicFile, AFailedWriteNamesThePathAndKeepsNothing) {
  const TempDir dir;
  fs::create_directory(dir.file("folder"));
  fs::create_symlink("loop-b", dir.file("loop-a"));
  fs::create_symlink("loop-a", dir.file("loop-b"));
  const std::string log = dir.file("log");
  std::ofstream(log) << "kept\n";
  const std::string full_device = harmless_device(dir.path(), "full", 1, 7);
  const struct {
    const char* name;
    std::string path;
    const char* reason;
  } cases[] = {
      {"missing folder", dir.file("missing-folder/report.json"), "No such file or directory"},
      {"a folder", dir.file("folder"), "Is a directory"},
      {"an empty name", "", "No such file or directory"},
      {"a loop of links", dir.file("loop-a"), "Too many levels of symbolic links"},
      {"a full device", full_device, "No space left on device"},
      {"the file standard output goes to", log, "standard output or error goes to this file"},
  };
  const std::size_t before = entries(dir.path());
  // With standard output on the log, write_target refuses the log before it makes a temporary
  // file, and the text in it stays as it was.
  const Redirected redirect(STDOUT_FILENO, log);
  for (const auto& c : cases) {
    if (c.path.empty())
      continue;  // no harmless full device here
    try {
      hoarscan::write_file_atomically(c.path, "text");
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const std::runtime_error& e) {
      const std::string message = e.what();
      // rfind from position 0 matches only at the start, so the message has to open with the path
      // as the caller gave it, not with the one a link leads to.
      EXPECT_EQ(message.rfind(c.path + ": ", 0), 0u) << c.name << ": " << message;
      EXPECT_NE(message.find(c.reason), std::string::npos) << c.name << ": " << message;
    }
  }
  EXPECT_EQ(entries(dir.path()), before);
  EXPECT_EQ(contents(log), "kept\n");
  if (!full_device.empty()) {
    EXPECT_TRUE(S_ISCHR(lstat_of(full_device).st_mode));
  }
}

// Text made while it is written passes through a buffer: pieces smaller and
// larger than it, and across its end, arrive whole and in order; a failing
// target or writer ends as a failed whole-text write does.
TEST(AtomicFile, TextWrittenAsItIsMadeArrivesWholeOrNotAtAll) {
  // At 70000 bytes the large piece is over four times the 16384 of the DescriptorBuffer, so xsputn
  // empties the buffer and then hands the piece straight to the descriptor.
  std::string many_small, one_large(70000, 'x');
  for (int i = 0; i < 20000; ++i)
    many_small += std::to_string(i) + ',';
  const struct {
    const char* name;
    std::string pieces[3];
  } cases[] = {
      {"many small pieces", {many_small, "", ""}},
      {"one piece larger than the buffer", {one_large, "", ""}},
      {"small, large, small", {"head\n", one_large, "tail\n"}},
  };
  for (const auto& c : cases) {
    const TempDir dir;
    // In the last case "head" and its newline wait in the buffer as 5 bytes when the large piece
    // comes. They have to be drained first, or they would land behind it; "tail" goes out with the
    // flush at the end.
    hoarscan::write_file_atomically(dir.file("out.json"), [&c](std::ostream& out) {
      for (const std::string& piece : c.pieces)
        if (piece.size() < 100)
          for (const char ch : piece)
            out << ch;
        else
          out << piece;
    });
    EXPECT_EQ(contents(dir.file("out.json")), c.pieces[0] + c.pieces[1] + c.pieces[2])
        << c.name;
  }

  const TempDir dir;
  std::ofstream(dir.file("old.json")) << "old";
  const std::size_t before = entries(dir.path());
  EXPECT_THROW(
      hoarscan::write_file_atomically(dir.file("old.json"),
                                      [&](std::ostream& out) {
                                        // Far more than the buffer holds, so text has already
                                        // reached the temporary file when the writer throws. The
                                        // exception leaves write_target without a Commit, and the
                                        // destructor of ReplacementFile removes that file.
                                        out << one_large;
                                        throw std::runtime_error("the writer failed");
                                      }),
      std::runtime_error);
  EXPECT_EQ(contents(dir.file("old.json")), "old");
  EXPECT_EQ(entries(dir.path()), before) << "a temporary file left behind?";
  const std::string full_device = harmless_device(dir.path(), "full", 1, 7);
  if (!full_device.empty()) {
    try {
      // The failed write does not throw inside the writer: DescriptorBuffer keeps its errno, the
      // stream goes bad, and write_through reports the error once the writer has returned.
      hoarscan::write_file_atomically(full_device,
                                      [&](std::ostream& out) { out << many_small; });
      ADD_FAILURE() << "no exception from a full device";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                full_device + ": cannot write: No space left on device");
    }
  }
}

TEST(WriteTarget, TwoNamesOfOneFileAreTheSameOutput) {
  const TempDir dir;
  std::ofstream(dir.file("a.tsv")) << "x";
  fs::create_symlink("a.tsv", dir.file("link.tsv"));
  fs::create_directory(dir.file("sub"));
  const std::string null_device = harmless_null_device(dir.path());
  const struct {
    const char* name;
    std::string first, second;
    // Two names of one file count as the same even before the file exists. The null device is the
    // exception and differs even from itself: it keeps nothing, so two outputs sent there cannot
    // mix.
    bool same;
  } cases[] = {
      {"a file and a link to it", dir.file("a.tsv"), dir.file("link.tsv"), true},
      {"a new file named two ways", dir.file("new.tsv"), dir.file("sub/../new.tsv"), true},
      {"two new files", dir.file("new.tsv"), dir.file("other.tsv"), false},
      {"standard output twice", "-", "/proc/self/fd/1", true},
      {"the null device twice", "/dev/null", "/dev/null", false},
      {"a node of the null device twice", null_device, null_device, false},
  };
  for (const auto& c : cases)
    if (!c.first.empty()) {
      EXPECT_EQ(hoarscan::same_output(c.first, c.second), c.same) << c.name;
    }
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
      // A null pointer silences the log: this text must show up in neither of the two streams.
      const hoarscan::ScopedProgressLog silent(nullptr);
      hoarscan::progress_log() << "nowhere";
    }
    // The end of the inner guard brings back the stream chosen before it, mine, and not the
    // default std::cout.
    hoarscan::progress_log() << " again";
  }
  EXPECT_EQ(mine.str(), "mine again");
  EXPECT_EQ(other.str(), "other");
  EXPECT_EQ(&hoarscan::progress_log(), &std::cout);
}

}  // namespace
