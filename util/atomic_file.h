// Files written whole or not at all: the text goes to a temporary name beside
// the target, which is renamed over it once complete. What cannot be replaced
// that way (a device, a FIFO, a stream of this process) is written in place.
#ifndef KESTRIN_UTIL_ATOMIC_FILE_H
#define KESTRIN_UTIL_ATOMIC_FILE_H

#include <functional>
#include <iosfwd>
#include <string>

namespace hoarscan {

// Writes `text` to `path` ("-" is standard output). A regular file is
// replaced through a temporary file in its folder, keeping its mode (a new
// one gets 0666 less the umask); through a symbolic link, the linked file is
// the one replaced. Devices and FIFOs are written in place, and streams of
// this process (/dev/stdout, /proc/self/fd/N) through their descriptor,
// appending. Throws std::runtime_error naming the path and the system's
// reason when any step fails; the temporary file is removed then and the
// target left as it was. A file that standard output or standard error is
// writing to is refused rather than replaced.
void write_file_atomically(const std::string& path, const std::string& text);
// The same for text that `write` puts on the stream it is given, as it is made:
// a large document need not be held whole first. A stream that fails ends in
// the same std::runtime_error; what `write` throws leaves the target as it was
// (a device or FIFO may have got part of the text).
void write_file_atomically(const std::string& path,
                           const std::function<void(std::ostream&)>& write);

// A new version of the regular file `target` (links already followed),
// written beside it under a temporary name and renamed over it by Commit.
// Until then the target is untouched; a version never committed is removed.
class ReplacementFile {
 public:
  // `path` is the name given by the user, for messages.
  ReplacementFile(const std::string& target, const std::string& path);
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  int fd() const { return fd_; }
  void Write(const char* data, std::size_t length);
  // Flushes to disk and renames over the target. The descriptor stays open,
  // now the target's own; Release hands it over.
  void Commit();
  int Release();

 private:
  std::string target_, path_, temporary_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace hoarscan

#endif
