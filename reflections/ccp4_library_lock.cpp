// The lock around the CCP4 C library.
#include "reflections/ccp4_library_lock.h"

namespace hoarscan {

std::unique_lock<std::mutex> lock_ccp4_library() {
  static std::mutex ccp4_library;
  return std::unique_lock<std::mutex>(ccp4_library);
}

}  // namespace hoarscan
