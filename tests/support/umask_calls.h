// Counts the calls to umask(2) made anywhere in the test program, the library
// included: the umask is the whole process's, so a writer that sets it even
// for a moment changes the mode of files other threads create meanwhile.
// Include in one source file of a test program only.
#ifndef KESTRIN_TESTS_SUPPORT_UMASK_CALLS_H
#define KESTRIN_TESTS_SUPPORT_UMASK_CALLS_H

#include <sys/stat.h>
#include <sys/syscall.h>  // for SYS_umask
#include <unistd.h>       // for syscall

#include <atomic>

inline std::atomic<int> umask_calls{0};

// Takes the place of the C library's for the library and the test alike.
extern "C" mode_t umask(mode_t mask) noexcept {
  ++umask_calls;
  return static_cast<mode_t>(syscall(SYS_umask, mask));
}

#endif
