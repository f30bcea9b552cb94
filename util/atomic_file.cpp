// Whole-file writes by temporary name and rename(2), which replaces the target
// in one step on the same file system.
#include "util/atomic_file.h"

#include <fcntl.h>     // for open
#include <sys/stat.h>  // for stat, fchmod
#include <unistd.h>    // for write, fsync, close, unlink

#include <cerrno>
#include <cstdio>   // for std::rename
#include <cstdlib>  // for mkstemp, realpath
#include <cstring>  // for std::strerror
#include <stdexcept>
#include <vector>

namespace hoarscan {

namespace {

[[noreturn]] void fail(const std::string& path, const std::string& step, int error) {
  throw std::runtime_error(path + ": " + step + ": " + std::strerror(error));
}

// Writes all of the text; false with errno set on failure.
bool write_all(int fd, const std::string& text) {
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

// A device or pipe named as the target (/dev/stdout, a FIFO) is written to as
// it is: renaming onto it would replace the device node by a plain file.
void write_in_place(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
  if (fd < 0)
    fail(path, "cannot open", errno);
  const bool written = write_all(fd, text);
  const int error = errno;
  if (close(fd) != 0 && written)
    fail(path, "cannot write", errno);
  if (!written)
    fail(path, "cannot write", error);
}

}  // namespace

void write_file_atomically(const std::string& path, const std::string& text) {
  struct stat status;
  if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    if (S_ISDIR(status.st_mode))
      fail(path, "cannot write", EISDIR);
    write_in_place(path, text);
    return;
  }
  // Through a symbolic link, the file it names is the one replaced.
  std::string target = path;
  if (char* resolved = realpath(path.c_str(), nullptr)) {
    target = resolved;
    std::free(resolved);
  }

  std::string pattern = target + ".tmp.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0)
    fail(path, "cannot create a temporary file beside it", errno);
  const std::string temporary(name.data());
  // mkstemp makes the file private; a result file gets the usual mode.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);

  const bool written = write_all(fd, text);
  const int write_error = errno;
  const bool synced = written && fsync(fd) == 0;
  const int sync_error = errno;
  const bool closed = close(fd) == 0;
  if (!written || !synced || !closed) {
    const int error = !written ? write_error : !synced ? sync_error : errno;
    unlink(temporary.c_str());
    fail(path, "cannot write", error);
  }
  if (std::rename(temporary.c_str(), target.c_str()) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    fail(path, "cannot rename the temporary file onto it", error);
  }
}

}  // namespace hoarscan
