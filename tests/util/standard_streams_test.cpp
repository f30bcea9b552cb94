// Closed standard descriptors taken by /dev/null, so the next file opened
// cannot take a number that printing writes to.
#include "util/standard_streams.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace {

// In a child, which may close its own standard descriptors: the exit status
// says which check failed (0: none).
int in_child_with_closed(const std::vector<int>& closed) {
  const pid_t child = fork();
  if (child == 0) {
    for (const int fd : closed)
      close(fd);
    hoarscan::open_missing_standard_streams();
    for (int fd = 0; fd <= 2; ++fd)
      if (fcntl(fd, F_GETFD) < 0)
        _exit(10 + fd);
    // Using a filled one fails as using it closed did.
    char byte;
    for (const int fd : closed)
      if (fd == STDIN_FILENO ? read(fd, &byte, 1) >= 0 : write(fd, "x", 1) >= 0)
        _exit(20 + fd);
    const int next = open("/dev/null", O_RDONLY);
    _exit(next > STDERR_FILENO ? 0 : 30);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StandardStreams, ClosedOnesAreFilledAndFailAsClosed) {
  const struct {
    const char* name;
    std::vector<int> closed;
  } cases[] = {
      {"all three", {0, 1, 2}},
      {"standard error", {2}},
      {"standard input and output", {0, 1}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(in_child_with_closed(c.closed), 0) << c.name;
}

}  // namespace
