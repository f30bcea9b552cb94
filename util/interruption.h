// A way to stop a long analysis from outside it: the Python module sets a
// flag when Ctrl-C comes, and the reading and the analysis look at it between
// their stages, so the call returns soon instead of at its end.
#ifndef KESTRIN_UTIL_INTERRUPTION_H
#define KESTRIN_UTIL_INTERRUPTION_H

#include <atomic>
#include <stdexcept>

namespace hoarscan {

// Thrown by check_interruption once the flag of the thread's scope is set.
class Interrupted : public std::runtime_error {
 public:
  Interrupted() : std::runtime_error("interrupted") {}
};

// While it lives, check_interruption on this thread looks at `flag`.
// Scopes nest; the innermost one counts.
class InterruptionScope {
 public:
  explicit InterruptionScope(const std::atomic<bool>& flag);
  ~InterruptionScope();
  InterruptionScope(const InterruptionScope&) = delete;
  InterruptionScope& operator=(const InterruptionScope&) = delete;

 private:
  const std::atomic<bool>* previous_;
};

// Throws Interrupted when this thread's scope has its flag set; costs a
// thread-local load without one.
void check_interruption();

}  // namespace hoarscan

#endif
