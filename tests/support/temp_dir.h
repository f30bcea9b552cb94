// A fresh directory under the system's temporary folder, removed with its
// contents when the object goes.
#ifndef KESTRIN_TESTS_SUPPORT_TEMP_DIR_H
#define KESTRIN_TESTS_SUPPORT_TEMP_DIR_H

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

// The constructor creates the directory under a unique name, which path_ keeps. The destructor
// first gives the owner rights on what is inside, then removes the tree. Copying is deleted, since
// a second object would remove the same directory.
class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kestrin-test-XXXXXX").string();
    // mkdtemp overwrites the X's in pattern itself, so path_ is taken from it afterwards.
    if (mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    // Errors go into this variable because an exception leaving a destructor would end the
    // program.
    std::error_code ignored;
    // Tests may leave folders without permissions behind.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    // A subfolder gets its rights before increment tries to open it.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

#endif
