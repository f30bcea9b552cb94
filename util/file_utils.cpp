// File-system checks and directory creation over POSIX calls.
#include "util/file_utils.h"

#include <cerrno>
#include <fstream>

#include <dirent.h>    // for opendir, closedir
#include <sys/stat.h>  // for stat, mkdir

namespace hoarscan {

bool check_file_exists(const std::string& path) {
  if (!is_regular_file(path))
    return false;
  std::ifstream file(path);
  return file.is_open();
}

void check_file_exists_safe(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0)
    throw std::string((errno == ELOOP ? "Symbolic link loop " : "File not found ") + path);
}

bool is_regular_file(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool check_dir_exists(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr)
    return false;
  closedir(dir);
  return true;
}

void create_directory(const std::string& path) {
  if (check_dir_exists(path))
    return;
  // Every prefix ending before a '/' is a parent; the whole path is the last
  // component. Failures here are judged by the final check alone.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1))
    mkdir(path.substr(0, slash).c_str(), 0777);
  if (!path.empty())
    mkdir(path.c_str(), 0777);
  if (!check_dir_exists(path))
    throw std::string("Error - directory '" + path + "' could not be created");
}

}  // namespace hoarscan
