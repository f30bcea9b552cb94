// One descriptor for the check and the reader: renaming a damaged file over a
// checked one made the reader crash on bytes no check had seen.
#include "reflections/checked_mtz_file.h"

#include <fcntl.h>     // for open
#include <sys/stat.h>  // for fstat
#include <unistd.h>    // for close, access

#include <stdexcept>

#include "reflections/mtz_file_check.h"

namespace hoarscan {

CheckedMtzFile::CheckedMtzFile(const std::string& path) {
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer.
  fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    // The check says what is wrong (missing, unreadable, ...) in its words.
    check_mtz_file(path);
    throw std::runtime_error(path + ": cannot be read");
  }
  Check(path);
}

CheckedMtzFile::CheckedMtzFile(int fd, const std::string& path) : fd_(fd) { Check(path); }

void CheckedMtzFile::Check(const std::string& path) {
  try {
    struct stat status;
    if (fstat(fd_, &status) == 0 && S_ISREG(status.st_mode))
      fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    reader_path_ = "/proc/self/fd/" + std::to_string(fd_);
    if (access(reader_path_.c_str(), R_OK) != 0)
      reader_path_ = path;
    check_mtz_file(path, reader_path_);
  } catch (...) {
    close(fd_);
    fd_ = -1;
    throw;
  }
}

CheckedMtzFile::~CheckedMtzFile() {
  if (fd_ >= 0)
    close(fd_);
}

}  // namespace hoarscan
