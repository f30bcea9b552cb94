// File-system checks: whether a file or directory is there, and directory creation.
// The throwing forms report problems as std::string messages that the outer layers print.
#ifndef KESTRIN_UTIL_FILE_UTILS_H
#define KESTRIN_UTIL_FILE_UTILS_H

#include <string>

namespace hoarscan {

// True when the path is a regular file that can be opened for reading.
bool check_file_exists(const std::string& path);

// Throws "File not found " + path when the path has no file status (stat
// fails), "Symbolic link loop " + path when links lead back to themselves.
// Directories and unreadable files pass: only existence is tested.
void check_file_exists_safe(const std::string& path);

// True when the path names a regular file, or a link to one (stat only: a FIFO
// is never opened).
bool is_regular_file(const std::string& path);

// True when the path can be opened as a directory stream.
bool check_dir_exists(const std::string& path);

// Creates the directory with all missing parents, by file-system calls only.
// Throws "Error - directory '" + path + "' could not be created" when it still
// cannot be opened as a directory afterwards.
void create_directory(const std::string& path);

}  // namespace hoarscan

#endif
