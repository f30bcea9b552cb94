// Standard output kept for results: what C code beneath us prints there (the CCP4
// library's warnings, with printf) is sent to standard error for a while.
#ifndef KESTRIN_UTIL_STDOUT_TO_STDERR_H
#define KESTRIN_UTIL_STDOUT_TO_STDERR_H

namespace hoarscan {

// For its lifetime, file descriptor 1 writes where descriptor 2 does; both C
// and C++ streams are flushed on the way in and out. Process-wide: for the
// main of a single-threaded program, never inside the library. Does nothing
// when the descriptor cannot be duplicated.
class StdoutToStderr {
 public:
  StdoutToStderr();
  ~StdoutToStderr();
  StdoutToStderr(const StdoutToStderr&) = delete;
  StdoutToStderr& operator=(const StdoutToStderr&) = delete;

 private:
  int saved = -1;
};

}  // namespace hoarscan

#endif
