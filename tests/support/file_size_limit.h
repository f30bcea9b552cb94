// Runs a piece of a test in a child process whose files may not grow past a
// given size, so that a write fails part way, as on a full disk.
#ifndef KESTRIN_TESTS_SUPPORT_FILE_SIZE_LIMIT_H
#define KESTRIN_TESTS_SUPPORT_FILE_SIZE_LIMIT_H

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

// The child's exit status is what `body` returns (-1 when it did not exit).
// SIGXFSZ is ignored there, so a write past the limit fails with EFBIG.
inline int run_with_file_size_limit(rlim_t bytes, const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = bytes;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
      _exit(100);
    _exit(body());
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

#endif
