// One lock for every call into the CCP4 C library, direct or through Clipper's
// MTZ reader. The library keeps its error state in a process-wide variable
// (ccp4_errno) that it writes and then reads back to print a failure, without
// locks of its own; Clipper's core guards its own caches, so only these calls
// need to wait for each other.
#ifndef KESTRIN_REFLECTIONS_CCP4_LIBRARY_LOCK_H
#define KESTRIN_REFLECTIONS_CCP4_LIBRARY_LOCK_H

#include <mutex>

namespace hoarscan {

// Held for the whole of a reader session: Clipper's reader calls the library
// from open_read to close_read and again from its destructor when a session
// is left open by a failure, so the lock is taken before the reader is made.
// Not recursive: take it after check_mtz_file, which takes it itself.
std::unique_lock<std::mutex> lock_ccp4_library();

}  // namespace hoarscan

#endif
