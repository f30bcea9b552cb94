// Which files a batch takes from folders and lists, and in which order.
#include "batch/input_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "temp_dir.h"

namespace {

TEST(InputList, FolderGivesReflectionFilesBelowItInPathOrder) {
  TempDir dir;
  namespace fs = std::filesystem;
  fs::create_directories(dir.file("mirror/b1/sub"));
  fs::create_directories(dir.file("mirror/a0"));
  for (const char* name : {"mirror/b1/sub/r1abcsf.ent.gz", "mirror/b1/x.MTZ", "mirror/a0/y.cif",
                           "mirror/a0/y.cif.gz", "mirror/a0/z.mtz.gz", "mirror/a0/notes.txt",
                           "mirror/a0/x.mtz.bak", "mirror/a0/x.gz", "mirror/b1/w.ent"})
    std::ofstream(dir.file(name)) << "x";
  fs::create_directories(dir.file("mirror/a0/folder.mtz"));  // a folder, not a file
  const std::vector<std::string> files =
      hoarscan::expand_inputs({dir.file("mirror"), dir.file("mirror/b1/x.MTZ"), "given.txt"});
  const std::vector<std::string> expected = {
      dir.file("mirror/a0/y.cif"),       dir.file("mirror/a0/y.cif.gz"),
      dir.file("mirror/a0/z.mtz.gz"),    dir.file("mirror/b1/sub/r1abcsf.ent.gz"),
      dir.file("mirror/b1/w.ent"),       dir.file("mirror/b1/x.MTZ"),
      "given.txt"};  // a file named outright is taken whatever its name
  EXPECT_EQ(files, expected);
}

TEST(InputList, AFileNamedTwiceIsKeptOnceInItsFirstSpelling) {
  TempDir dir;
  namespace fs = std::filesystem;
  fs::create_directories(dir.file("in"));
  std::ofstream(dir.file("in/x.mtz")) << "x";
  fs::create_symlink(dir.file("in/x.mtz"), dir.file("link.mtz"));
  const std::vector<std::string> files = hoarscan::expand_inputs(
      {dir.file("in/./x.mtz"), dir.file("in/x.mtz"), dir.file("in/../in/x.mtz"),
       dir.file("link.mtz"), dir.file("in"), dir.file("gone.mtz"), dir.file("./gone.mtz")});
  const std::vector<std::string> expected = {dir.file("in/./x.mtz"), dir.file("gone.mtz")};
  EXPECT_EQ(files, expected);
}

TEST(InputList, ListSkipsBlankLinesAndWindowsLineEnds) {
  std::istringstream list("a.mtz\r\n\n  b c.mtz\nlast.cif");
  const std::vector<std::string> expected = {"a.mtz", "  b c.mtz", "last.cif"};
  EXPECT_EQ(hoarscan::read_path_list(list), expected);
}

}  // namespace
