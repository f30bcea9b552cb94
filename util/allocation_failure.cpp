// As operator new does on failure: the new-handler first, which may throw.
#include "util/allocation_failure.h"

#include <new>

namespace hoarscan {

void fail_allocation() {
  if (const std::new_handler handler = std::get_new_handler())
    handler();
  throw std::bad_alloc();
}

}  // namespace hoarscan
