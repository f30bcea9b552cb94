// Where the reader and the analysis write their progress lines: standard output
// unless the calling thread has chosen another stream. The choice is the
// thread's own, so one caller silencing a run never silences another thread.
#ifndef KESTRIN_UTIL_PROGRESS_LOG_H
#define KESTRIN_UTIL_PROGRESS_LOG_H

#include <ostream>

namespace hoarscan {

// The calling thread's progress stream.
std::ostream& progress_log();

// For its lifetime, sends the calling thread's progress lines to `stream`, or
// nowhere when `stream` is null; the previous choice comes back afterwards.
class ScopedProgressLog {
 public:
  explicit ScopedProgressLog(std::ostream* stream);
  ~ScopedProgressLog();
  ScopedProgressLog(const ScopedProgressLog&) = delete;
  ScopedProgressLog& operator=(const ScopedProgressLog&) = delete;

 private:
  std::ostream* previous;
};

}  // namespace hoarscan

#endif
