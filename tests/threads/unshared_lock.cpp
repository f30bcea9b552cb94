// The CCP4 lock replaced by one that no two threads share, to see what the
// library's lock prevents.
#include "reflections/ccp4_library_lock.h"

namespace hoarscan {

std::unique_lock<std::mutex> lock_ccp4_library() {
  thread_local std::mutex own;
  return std::unique_lock<std::mutex>(own);
}

}  // namespace hoarscan
