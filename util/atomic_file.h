// Files written whole or not at all: the text goes to a temporary name beside
// the target, which is renamed over it once complete.
#ifndef KESTRIN_UTIL_ATOMIC_FILE_H
#define KESTRIN_UTIL_ATOMIC_FILE_H

#include <string>

namespace hoarscan {

// Writes `text` to `path` through a temporary file in the same folder. Throws
// std::runtime_error naming the path and the system's reason when any step
// fails; the temporary file is removed then and the target left as it was.
void write_file_atomically(const std::string& path, const std::string& text);

}  // namespace hoarscan

#endif
