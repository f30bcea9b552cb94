// What C code prints on standard output inside the guard lands on standard
// error, and standard output is back afterwards. Run in a child process whose
// two descriptors are files, so the test runner's own streams stay untouched.
#include "util/stdout_to_stderr.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "file_bytes.h"
#include "temp_dir.h"

namespace {

TEST(StdoutToStderr, PrintsInsideGoToStandardError) {
  TempDir dir;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int out = ::open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    std::printf("before\n");
    {
      const hoarscan::StdoutToStderr guard;
      std::printf("inside, C\n");
      std::cout << "inside, C++" << std::endl;
    }
    std::printf("after\n");
    std::fflush(stdout);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(slurp(dir.file("out")), "before\nafter\n");
  EXPECT_EQ(slurp(dir.file("err")), "inside, C\ninside, C++\n");
}

}  // namespace
