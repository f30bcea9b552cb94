// An MTZ file opened once and checked through that descriptor, so that the
// reader, given ReaderPath(), reads the very bytes the check passed, whatever
// is renamed over the file's name in between.
#ifndef KESTRIN_REFLECTIONS_CHECKED_MTZ_FILE_H
#define KESTRIN_REFLECTIONS_CHECKED_MTZ_FILE_H

#include <string>

namespace hoarscan {

class CheckedMtzFile {
 public:
  // Opens `path` and checks the file as check_mtz_file does, throwing what it
  // throws (naming `path`); never waits on a FIFO.
  explicit CheckedMtzFile(const std::string& path);
  // Takes a descriptor open on the file (a private temporary one, say) and
  // owns it from then on, also when the check throws; messages name `path`.
  CheckedMtzFile(int fd, const std::string& path);
  ~CheckedMtzFile();
  CheckedMtzFile(const CheckedMtzFile&) = delete;
  CheckedMtzFile& operator=(const CheckedMtzFile&) = delete;

  // The name the reader opens: /proc/self/fd/N of the checked descriptor;
  // the path itself only where /proc is not mounted.
  const std::string& ReaderPath() const { return reader_path_; }

 private:
  void Check(const std::string& path);

  int fd_ = -1;
  std::string reader_path_;
};

}  // namespace hoarscan

#endif
