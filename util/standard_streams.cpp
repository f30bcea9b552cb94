// Closed standard descriptors filled with /dev/null.
#include "util/standard_streams.h"

#include <fcntl.h>   // for open, fcntl
#include <unistd.h>  // for STDIN_FILENO

#include <cerrno>

namespace hoarscan {

void open_missing_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
      continue;
    // open(2) gives the lowest free number, which is this one: those below
    // are open by now.
    const int opened = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (opened >= 0 && opened != fd)
      close(opened);
  }
}

}  // namespace hoarscan
