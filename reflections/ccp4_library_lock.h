// One lock for every call into the CCP4 C library, direct or through Clipper's
// MTZ reader. Each file the library opens gets a new header structure stamped
// with localtime(), whose result buffer the whole process shares, and its
// error state (ccp4_errno) is one process-wide variable that it writes and
// reads back to print a failure; it has no locks of its own. Clipper's core
// guards its caches itself, so nothing else needs to wait.
#ifndef KESTRIN_REFLECTIONS_CCP4_LIBRARY_LOCK_H
#define KESTRIN_REFLECTIONS_CCP4_LIBRARY_LOCK_H

#include <memory>
#include <mutex>
#include <string>

#include <clipper/clipper-ccp4.h>

namespace hoarscan {

// Not recursive. check_mtz_file never enters the library and needs no lock.
std::unique_lock<std::mutex> lock_ccp4_library();

// Clipper's MTZ reader with the calls that enter the CCP4 library under the
// lock: open_read, close_read, and the destructor, which ends a session that a
// failure left open. Everything between (the reflection list, the imports
// registered) runs unlocked, in parallel with other threads.
class LockedMtzReader {
 public:
  LockedMtzReader() : file_(std::make_unique<clipper::CCP4MTZfile>()) {}
  ~LockedMtzReader() {
    const auto ccp4 = lock_ccp4_library();
    file_.reset();
  }
  LockedMtzReader(const LockedMtzReader&) = delete;
  LockedMtzReader& operator=(const LockedMtzReader&) = delete;

  void open_read(const std::string& path) {
    const auto ccp4 = lock_ccp4_library();
    file_->open_read(path);
  }
  void close_read() {
    const auto ccp4 = lock_ccp4_library();
    file_->close_read();
  }
  clipper::CCP4MTZfile& file() { return *file_; }

 private:
  std::unique_ptr<clipper::CCP4MTZfile> file_;
};

}  // namespace hoarscan

#endif
