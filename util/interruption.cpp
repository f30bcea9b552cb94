// One thread-local pointer to the flag of the innermost scope.
#include "util/interruption.h"

namespace hoarscan {

namespace {

thread_local const std::atomic<bool>* current_flag = nullptr;

}  // namespace

InterruptionScope::InterruptionScope(const std::atomic<bool>& flag)
    : previous_(current_flag) {
  current_flag = &flag;
}

InterruptionScope::~InterruptionScope() { current_flag = previous_; }

void check_interruption() {
  if (current_flag != nullptr && current_flag->load(std::memory_order_relaxed))
    throw Interrupted();
}

}  // namespace hoarscan
