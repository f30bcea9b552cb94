// What a path given for output names, once links are followed: a regular file
// (or none yet) that may be replaced whole, a device or FIFO that is written in
// place, or a descriptor of this process (/dev/stdout, /proc/self/fd/N, "-")
// that is written through, so that a stream redirected to a log is appended to.
#ifndef KESTRIN_UTIL_WRITE_TARGET_H
#define KESTRIN_UTIL_WRITE_TARGET_H

#include <sys/types.h>  // for dev_t, ino_t

#include <string>

namespace hoarscan {

struct WriteTarget {
  enum class Kind {
    kFile,        // a regular file, or a name not taken yet
    kInPlace,     // a device, FIFO or another process's descriptor
    kDescriptor,  // one of this process's open descriptors
  };
  Kind kind = Kind::kFile;
  std::string path;  // links followed (the link's target is the file written)
  int descriptor = -1;
  bool exists = false;
  dev_t device = 0;  // the file's identity, when it exists
  ino_t inode = 0;
  bool null_device = false;  // any node of it, not only /dev/null
};

// Resolves `path` ("-" is standard output). Throws std::runtime_error naming
// the path and the reason for a folder, a loop of links, a descriptor that is
// not open, or a path that cannot be looked at.
WriteTarget resolve_write_target(const std::string& path);

// True when two outputs would land in the same file (the null device aside,
// which any number of outputs may share). Paths that cannot be resolved are
// left for the writers to report.
bool same_output(const std::string& a, const std::string& b);

// True when the file is the one standard output or standard error is
// writing to: replacing it would cut the stream off from its own file.
bool is_a_standard_stream(const WriteTarget& target);

// Opens a device, FIFO or descriptor target for writing (appending, never
// truncating); the caller closes the descriptor. Throws std::runtime_error.
int open_in_place(const WriteTarget& target, const std::string& path);

// Writes all of the text; false with errno set on failure.
bool write_all(int fd, const char* data, std::size_t length);

}  // namespace hoarscan

#endif
