// Which files a batch takes from folders and lists, in which order, and what
// it says about what it had to leave out.
#include "batch/input_list.h"

#include <gtest/gtest.h>

#include <dirent.h>            // for opendir
#include <linux/capability.h>  // for the capability sets of a thread
#include <sys/stat.h>
#include <sys/syscall.h>  // for SYS_capget, SYS_capset
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Runs `search` on a thread of its own without root's right to read any
// folder: capabilities belong to a thread, so the rest of the test keeps them.
void without_override(const std::function<void()>& search) {
  std::thread([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) == 0) {
      data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
      syscall(SYS_capset, &header, data);
    }
    search();
  }).join();
}

TEST(InputList, AFileNamedTwiceIsKeptOnceInItsFirstSpelling) {
  TempDir dir;
  fs::create_directories(dir.file("in"));
  std::ofstream(dir.file("in/x.mtz")) << "x";
  fs::create_symlink(dir.file("in/x.mtz"), dir.file("link.mtz"));
  std::vector<std::string> unsearched;
  const std::vector<std::string> files = hoarscan::expand_inputs(
      {dir.file("in/./x.mtz"), dir.file("in/x.mtz"), dir.file("in/../in/x.mtz"),
       dir.file("link.mtz"), dir.file("in"), dir.file("gone.mtz"), dir.file("./gone.mtz")},
      unsearched);
  const std::vector<std::string> expected = {dir.file("in/./x.mtz"), dir.file("gone.mtz")};
  EXPECT_EQ(files, expected);
}

TEST(InputList, FolderGivesReflectionAndXdsFilesOfAnyCaseBelowItInPathOrder) {
  TempDir dir;
  fs::create_directories(dir.file("mirror/b1/sub"));
  fs::create_directories(dir.file("mirror/a0"));
  fs::create_directories(dir.file("elsewhere"));
  for (const char* name :
       {"mirror/b1/sub/r1abcsf.ent.gz", "mirror/b1/x.MTZ", "mirror/a0/y.cif",
        "mirror/a0/y.cif.gz", "mirror/a0/z.mtz.gz", "mirror/a0/notes.txt",
        "mirror/a0/x.mtz.bak", "mirror/a0/x.gz", "mirror/b1/w.ent", "mirror/b1/UPPER.MTZ",
        "mirror/b1/Mixed.Mtz", "mirror/b1/X.MTZ.GZ", "mirror/b1/DEP.ENT",
        "mirror/b1/s.Cif.gZ", "elsewhere/far.mtz"})
    std::ofstream(dir.file(name)) << "x";
  std::ofstream(dir.file("mirror/b1/XDS_ASCII.HKL")) << "!FORMAT=XDS_ASCII    MERGE=FALSE\n";
  std::ofstream(dir.file("mirror/b1/shelx.hkl")) << "   1   0   0  123.4   5.6\n";
  gzFile gzipped = gzopen(dir.file("mirror/a0/INTEGRATE.hkl.gz").c_str(), "wb");
  gzputs(gzipped, "!OUTPUT_FILE=INTEGRATE.HKL\n");
  gzclose(gzipped);
  fs::create_directories(dir.file("mirror/a0/folder.mtz"));  // a folder, not a file
  fs::create_directories(dir.file("mirror/a0/folder.HKL"));
  fs::create_directory_symlink("../../elsewhere", dir.file("mirror/a0/linked"));
  fs::create_symlink("loop.mtz", dir.file("mirror/a0/loop.mtz"));
  std::vector<std::string> unsearched;
  const std::vector<std::string> files =
      hoarscan::expand_inputs({dir.file("mirror"), "given.txt"}, unsearched);
  const std::vector<std::string> expected = {
      dir.file("mirror/a0/INTEGRATE.hkl.gz"),
      dir.file("mirror/a0/loop.mtz"),  // taken: its row will say what it is
      dir.file("mirror/a0/y.cif"),
      dir.file("mirror/a0/y.cif.gz"),
      dir.file("mirror/a0/z.mtz.gz"),
      dir.file("mirror/b1/DEP.ENT"),
      dir.file("mirror/b1/Mixed.Mtz"),
      dir.file("mirror/b1/UPPER.MTZ"),
      dir.file("mirror/b1/X.MTZ.GZ"),
      dir.file("mirror/b1/XDS_ASCII.HKL"),  // not shelx.hkl: no XDS header
      dir.file("mirror/b1/s.Cif.gZ"),
      dir.file("mirror/b1/sub/r1abcsf.ent.gz"),
      dir.file("mirror/b1/w.ent"),
      dir.file("mirror/b1/x.MTZ"),
      "given.txt"};  // a file named outright is taken whatever its name
  EXPECT_EQ(files, expected);
  EXPECT_TRUE(unsearched.empty());
}

TEST(InputList, AFolderThatCannotBeSearchedIsNamedAndTheRestSearched) {
  TempDir dir;
  fs::create_directories(dir.file("top/locked/deeper"));
  std::ofstream(dir.file("top/a.mtz")) << "x";
  std::ofstream(dir.file("top/locked/hidden.mtz")) << "x";
  std::ofstream(dir.file("top/z.mtz")) << "x";
  chmod(dir.file("top/locked").c_str(), 0);
  std::vector<std::string> files, unsearched;
  bool denied = false;
  without_override([&] {
    // Not access(2): it judges by root's full rights, whatever this thread's.
    DIR* folder = opendir(dir.file("top/locked").c_str());
    denied = folder == nullptr;
    if (folder != nullptr)
      closedir(folder);
    files = hoarscan::expand_inputs({dir.file("top"), dir.file("gone")}, unsearched);
  });
  if (!denied)
    GTEST_SKIP()
        << "this thread may read a folder of mode 0 (root that cannot drop the right)";
  const std::vector<std::string> expected = {dir.file("top/a.mtz"), dir.file("top/z.mtz"),
                                             dir.file("gone")};
  EXPECT_EQ(files, expected);
  ASSERT_EQ(unsearched.size(), 1u);
  EXPECT_EQ(unsearched[0],
            dir.file("top/locked") + ": cannot be searched: Permission denied");
}

TEST(InputList, ListSkipsBlankLinesAndWindowsLineEndsAndRefusesNulBytes) {
  std::istringstream list(std::string("a.mtz\r\n\n  b c.mtz\ncut\0tail.mtz\nlast.cif", 39));
  std::vector<std::string> refused;
  const std::vector<std::string> expected = {"a.mtz", "  b c.mtz", "last.cif"};
  EXPECT_EQ(hoarscan::read_path_list(list, "list.txt", refused), expected);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].rfind("list.txt: line 4 holds a NUL byte", 0), 0u) << refused[0];
}

}  // namespace
