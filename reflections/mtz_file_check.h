// Pre-check of an MTZ file before Clipper's reader opens it. The reader and the
// CCP4 library beneath it crash, abort or hang on some damaged files; this check
// refuses those with one clear message instead.
#ifndef KESTRIN_REFLECTIONS_MTZ_FILE_CHECK_H
#define KESTRIN_REFLECTIONS_MTZ_FILE_CHECK_H

#include <string>

namespace hoarscan {

// Returns quietly for a sound file. Otherwise throws std::runtime_error with
// "<path>: " and what is wrong, e.g. "not an MTZ file (no MTZ stamp)",
// "damaged MTZ header: ..." or, for an intact file with a name the CCP4
// library or Clipper would misread, "column label \"ab,cdef\" holds ',' which
// the CCP4 library reads as a separator; rename the column". Looks at the
// header and at the Miller indices of the reflection records; never opens what
// is no regular file. Prints nothing and touches no process-wide state, so
// threads may check files at once.
void check_mtz_file(const std::string& path);
// The same on the bytes at `source`, another name of the file (such as
// /proc/self/fd/N of a descriptor held open), naming `path` in messages.
void check_mtz_file(const std::string& path, const std::string& source);

}  // namespace hoarscan

#endif
