// A batch table on every kind of target: replaced in input order when it is
// a regular file (its mode and links kept), written in place as the rows come
// otherwise; one writer at a time.
#include "batch/table_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "run_program.h"  // for slurp
#include "write_targets.h"
#include "temp_dir.h"
#include "umask_calls.h"

namespace {

namespace fs = std::filesystem;
using hoarscan::TableFile;

constexpr const char* kHeader = "File\tValue\n";

bool keep_all(const std::string&) { return true; }

// Two files' rows, finished in the order b, a, put back in input order a, b.
void write_table(const std::string& path) {
  TableFile table(path, kHeader);
  table.Start(false, keep_all);
  table.Append("b", "b\t2\n");
  table.Append("a", "a\t1\n");
  table.Finish({"a", "b"});
}

std::string refusal(const std::function<void()>& open_table) {
  try {
    open_table();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST(TableFile, RegularTablesAreReplacedInInputOrderKeepingModeAndLinks) {
  const struct {
    const char* name;
    std::function<void(const TempDir&)> make;  // makes "t.tsv" and what it leads to
    const char* written;
    mode_t mode;
  } cases[] = {
      {"new table", [](const TempDir&) {}, "t.tsv", 0644},
      {"private table",
       [](const TempDir& d) {
         std::ofstream(d.file("t.tsv")) << "old\n";
         chmod(d.file("t.tsv").c_str(), 0600);
       },
       "t.tsv", 0600},
      {"link to a table",
       [](const TempDir& d) {
         fs::create_directory(d.file("out"));
         std::ofstream(d.file("out/real.tsv")) << "old\n";
         fs::create_symlink("out/real.tsv", d.file("t.tsv"));
       },
       "out/real.tsv", 0644},
      {"dangling link",
       [](const TempDir& d) { fs::create_symlink("later.tsv", d.file("t.tsv")); },
       "later.tsv", 0644},
  };
  const mode_t saved_mask = umask(022);
  const int calls_before = umask_calls;
  for (const auto& c : cases) {
    const TempDir dir;
    c.make(dir);
    const bool link = fs::is_symlink(dir.file("t.tsv"));
    write_table(dir.file("t.tsv"));
    EXPECT_EQ(slurp(dir.file(c.written)), "File\tValue\na\t1\nb\t2\n") << c.name;
    EXPECT_EQ(fs::is_symlink(dir.file("t.tsv")), link) << c.name;
    EXPECT_EQ(permissions_of(dir.file(c.written)), c.mode) << c.name;
  }
  EXPECT_EQ(umask_calls - calls_before, 0) << "the umask is the whole process's";
  umask(saved_mask);
}

// Renamed onto, each would become a plain file: the device node, the FIFO a
// reader waits on, the log a stream of the process appends to.
TEST(TableFile, DevicesFifosAndStreamsGetTheRowsInPlaceAsTheyCome) {
  const TempDir dir;
  const std::string log = dir.file("all.log");
  std::ofstream(log) << "earlier\n";
  const ino_t log_inode = lstat_of(log).st_ino;
  const int log_fd = open(log.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(log_fd, 0);
  write_table("/proc/self/fd/" + std::to_string(log_fd));
  close(log_fd);
  EXPECT_EQ(slurp(log), "earlier\nFile\tValue\nb\t2\na\t1\n");
  EXPECT_EQ(lstat_of(log).st_ino, log_inode);

  {
    OpenFifo fifo(dir.file("pipe"));
    fs::create_symlink("pipe", dir.file("pipe-link"));
    write_table(dir.file("pipe-link"));
    EXPECT_TRUE(S_ISFIFO(lstat_of(dir.file("pipe")).st_mode));
    EXPECT_TRUE(fs::is_symlink(dir.file("pipe-link")));
    EXPECT_EQ(fifo.Drain(), "File\tValue\nb\t2\na\t1\n");
  }

  const std::string null_device = harmless_null_device(dir.path());
  if (null_device.empty())
    GTEST_SKIP() << "no device node can be made here, and /dev/null is not risked as root";
  write_table(null_device);
  EXPECT_TRUE(S_ISCHR(lstat_of(null_device).st_mode));
  EXPECT_NE(refusal([&] {
              TableFile(null_device, kHeader).Start(true, keep_all);
            }).find("cannot be resumed: not a regular file"),
            std::string::npos);
}

TEST(TableFile, ASecondWriterIsRefusedWhileTheFirstHoldsTheTable) {
  const TempDir dir;
  const std::string path = dir.file("t.tsv");
  fs::create_symlink("t.tsv", dir.file("link.tsv"));
  auto first = std::make_unique<TableFile>(path, kHeader);
  first->Start(false, keep_all);
  first->Append("a", "a\t1\n");
  const auto expect_refused = [&](const std::string& when) {
    for (const std::string& name : {path, dir.file("link.tsv")})
      EXPECT_NE(refusal([&] {
                  TableFile(name, kHeader);
                }).find(name + ": another batch is writing this table"),
                std::string::npos)
          << when << ", " << name;
    EXPECT_EQ(slurp(path), "File\tValue\na\t1\n") << when;
  };
  expect_refused("while appending");
  // The table put in order is a new file, which must hold the lock before
  // its name does.
  first->Finish({"a"});
  expect_refused("after reordering");
  first.reset();
  EXPECT_EQ(refusal([&] { TableFile(path, kHeader).Start(true, keep_all); }), "");
}

}  // namespace
