// File-system checks and directory creation.
#include "util/file_utils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using hoarscan::check_dir_exists;
using hoarscan::check_file_exists;
using hoarscan::check_file_exists_safe;
using hoarscan::create_directory;

void touch(const std::string& path) { std::ofstream(path) << "x"; }

// The functions under test throw a std::string, which is handed back; "" means that nothing was
// thrown. An exception of another type is not caught here and fails the test that asked.
std::string thrown_by(void (*f)(const std::string&), const std::string& arg) {
  try {
    f(arg);
  } catch (const std::string& message) {
    return message;
  }
  return "";
}

// Root reads every folder whatever its mode; such tests check that the
// permission really bites before relying on it.
bool unreadable(const std::string& path) { return access(path.c_str(), R_OK) != 0; }

TEST(FileChecks, ExistenceTests) {
  TempDir dir;
  const std::string file = dir.file("a.txt");
  touch(file);
  fs::create_symlink(dir.file("nowhere"), dir.file("dangling"));

  EXPECT_TRUE(check_file_exists(file));
  EXPECT_FALSE(check_file_exists(dir.file("missing")));
  EXPECT_EQ(thrown_by(check_file_exists_safe, file), "");
  // A folder passes as well: this check asks whether the path exists, not what it is.
  EXPECT_EQ(thrown_by(check_file_exists_safe, dir.path()), "");
  EXPECT_EQ(thrown_by(check_file_exists_safe, dir.file("dangling")),
            "File not found " + dir.file("dangling"));
  EXPECT_EQ(thrown_by(check_file_exists_safe, ""), "File not found ");
  // A link that names itself cannot be followed to an end, and is reported apart from a missing
  // file.
  fs::create_symlink("loop", dir.file("loop"));
  EXPECT_EQ(thrown_by(check_file_exists_safe, dir.file("loop")),
            "Symbolic link loop " + dir.file("loop"));
  EXPECT_TRUE(check_dir_exists(dir.path()));
  EXPECT_FALSE(check_dir_exists(file));
  EXPECT_FALSE(check_dir_exists(dir.file("missing")));
}

TEST(FileChecks, CreateDirectoryMakesMissingParents) {
  TempDir dir;
  fs::create_directory(dir.file("a"));
  // Only a exists, so b has to be made on the way to c.
  create_directory(dir.file("a/b/c"));
  EXPECT_TRUE(fs::is_directory(dir.file("a/b")));
  EXPECT_TRUE(fs::is_directory(dir.file("a/b/c")));
  // An existing directory is left as it is.
  touch(dir.file("a/b/c/kept"));
  create_directory(dir.file("a/b/c"));
  EXPECT_TRUE(fs::exists(dir.file("a/b/c/kept")));
}

TEST(FileChecks, CreateDirectoryTakesShellCharactersLiterally) {
  TempDir dir;
  for (const std::string name : {"q\"uote", "dollar$HOME", "semi;touch x", "back`tick`"}) {
    create_directory(dir.file(name));
    EXPECT_TRUE(fs::is_directory(dir.file(name))) << name;
  }
  EXPECT_FALSE(fs::exists(dir.file("x")));
  // Exactly one folder per name: a name that was split, or expanded by a shell, would change the
  // count.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4);
}

TEST(FileChecks, CreateDirectoryFailures) {
  TempDir dir;
  touch(dir.file("file"));
  const auto message = [](const std::string& path) {
    return "Error - directory '" + path + "' could not be created";
  };
  // A plain file in the way is an error both as the last part of the path and as a parent, and the
  // message names the whole path asked for.
  EXPECT_EQ(thrown_by(create_directory, dir.file("file")), message(dir.file("file")));
  EXPECT_EQ(thrown_by(create_directory, dir.file("file/sub")), message(dir.file("file/sub")));
  EXPECT_EQ(thrown_by(create_directory, ""), message(""));

  const std::string locked = dir.file("locked");
  fs::create_directory(locked);
  // An existing folder otherwise counts as success; with mode 0 it cannot be read, and that has to
  // be an error.
  chmod(locked.c_str(), 0);
  if (unreadable(locked))
    EXPECT_EQ(thrown_by(create_directory, locked), message(locked));
  else
    GTEST_LOG_(INFO) << "running with permission to read any folder; skipped that case";
}

}  // namespace
