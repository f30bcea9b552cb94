// Memory that a C library could not allocate, reported as operator new
// reports it, so that whoever watches allocations (a batch worker under its
// memory limit) learns of it too.
#ifndef KESTRIN_UTIL_ALLOCATION_FAILURE_H
#define KESTRIN_UTIL_ALLOCATION_FAILURE_H

namespace hoarscan {

// Calls the new-handler, if one is installed, then throws std::bad_alloc.
[[noreturn]] void fail_allocation();

}  // namespace hoarscan

#endif
