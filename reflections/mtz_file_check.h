// Pre-check of an MTZ file before Clipper's reader opens it. The reader and the
// CCP4 library beneath it crash, abort or hang on some damaged files; this check
// refuses those with one clear message instead.
#ifndef KESTRIN_REFLECTIONS_MTZ_FILE_CHECK_H
#define KESTRIN_REFLECTIONS_MTZ_FILE_CHECK_H

#include <string>

namespace hoarscan {

// Returns quietly for a sound file. Otherwise throws std::runtime_error with
// "<path>: " and what is wrong, e.g. "not an MTZ file (no MTZ stamp)" or
// "damaged MTZ header: ...". Looks at the header and at the Miller indices of
// the reflection records; prints nothing.
void check_mtz_file(const std::string& path);

}  // namespace hoarscan

#endif
