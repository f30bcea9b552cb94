// Whole-file writes by temporary name and rename(2), which replaces the target
// in one step on the same file system.
#include "util/atomic_file.h"

#include <fcntl.h>     // for open
#include <sys/stat.h>  // for fchmod
#include <unistd.h>    // for write, fsync, close, unlink

#include <cerrno>
#include <cstdio>   // for std::rename
#include <cstdlib>  // for mkstemp
#include <cstring>  // for std::strerror
#include <stdexcept>
#include <vector>

namespace hoarscan {

namespace {

[[noreturn]] void fail(const std::string& path, const std::string& step, int error) {
  throw std::runtime_error(path + ": " + step + ": " + std::strerror(error));
}

}  // namespace

void write_file_atomically(const std::string& path, const std::string& text) {
  std::string pattern = path + ".tmp.XXXXXX";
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

  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR)
        continue;
      const int error = errno;
      close(fd);
      unlink(temporary.c_str());
      fail(path, "cannot write", error);
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  const bool synced = fsync(fd) == 0;
  const int sync_error = errno;
  const bool closed = close(fd) == 0;
  if (!synced || !closed) {
    const int error = synced ? errno : sync_error;
    unlink(temporary.c_str());
    fail(path, "cannot write", error);
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    fail(path, "cannot rename the temporary file onto it", error);
  }
}

}  // namespace hoarscan
