// Whole-file writes by temporary name and rename(2), which replaces the target
// in one step on the same file system. The umask is never changed (it is the
// whole process's): new files are created 0666 and the umask applies.
#include "util/atomic_file.h"

#include <fcntl.h>     // for open
#include <sys/stat.h>  // for stat, fchmod
#include <unistd.h>    // for fsync, fchown, close, unlink

#include <cerrno>
#include <cstdio>   // for std::rename
#include <cstring>  // for std::strerror
#include <ostream>
#include <random>
#include <stdexcept>
#include <streambuf>

#include "util/write_target.h"

namespace hoarscan {

namespace {

constexpr int kNameAttempts = 100;

[[noreturn]] void fail(const std::string& path, const std::string& step, int error) {
  throw std::runtime_error(path + ": " + step + ": " + std::strerror(error));
}

std::string random_suffix() {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  std::string suffix(6, ' ');
  for (char& c : suffix)
    c = kLetters[pick(generator)];
  return suffix;
}

// A stream's buffer that writes to a descriptor, keeping the errno of the
// first write that failed.
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }
  int Error() const { return error_; }

 protected:
  int overflow(int c) override {
    if (!drain())
      return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof()))
      sputc(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }
  // Pieces as large as the buffer go straight to the descriptor.
  std::streamsize xsputn(const char* text, std::streamsize length) override {
    if (length < epptr() - pptr())
      return std::streambuf::xsputn(text, length);
    if (!drain())
      return 0;
    if (length < epptr() - pptr())
      return std::streambuf::xsputn(text, length);
    return put(text, static_cast<std::size_t>(length)) ? length : 0;
  }
  int sync() override { return drain() ? 0 : -1; }

 private:
  bool put(const char* text, std::size_t length) {
    if (error_ == 0 && !write_all(fd_, text, length))
      error_ = errno;
    return error_ == 0;
  }
  bool drain() {
    const bool written = put(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    setp(buffer_, buffer_ + sizeof buffer_);
    return written;
  }

  int fd_;
  int error_ = 0;
  char buffer_[1 << 14];
};

// Runs `write` on a stream to `fd`; false with errno set when a write failed.
bool write_through(int fd, const std::function<void(std::ostream&)>& write) {
  DescriptorBuffer buffer(fd);
  std::ostream stream(&buffer);
  write(stream);
  stream.flush();
  if (buffer.Error() == 0 && stream.good())
    return true;
  errno = buffer.Error() != 0 ? buffer.Error() : EIO;
  return false;
}

// Where `path` leads, written by `write_to` (false with errno set on failure):
// in place, or by a replacement renamed over the file.
void write_target(const std::string& path, const std::function<bool(int)>& write_to) {
  const WriteTarget target = resolve_write_target(path);
  if (target.kind != WriteTarget::Kind::kFile) {
    const int fd = open_in_place(target, path);
    bool written = false;
    try {
      written = write_to(fd);
    } catch (...) {
      close(fd);
      throw;
    }
    const int error = errno;
    if (close(fd) != 0 && written && errno != EINTR)
      fail(path, "cannot write", errno);
    if (!written)
      fail(path, "cannot write", error);
    return;
  }
  if (is_a_standard_stream(target))
    throw std::runtime_error(path +
                             ": standard output or error goes to this file, and "
                             "replacing it would lose what they write there (to add to "
                             "it, name it /dev/stdout or /dev/stderr)");
  ReplacementFile file(target.path, path);
  if (!write_to(file.fd()))
    fail(path, "cannot write", errno);
  file.Commit();
}

}  // namespace

ReplacementFile::ReplacementFile(const std::string& target, const std::string& path)
    : target_(target), path_(path) {
  struct stat old;
  const bool replacing = stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  // Created no more open than the file it replaces, so its text is never
  // readable by more users than before, not even for a moment.
  const mode_t mode = replacing ? (old.st_mode & 0777) : 0666;
  for (int attempt = 0; fd_ < 0; ++attempt) {
    temporary_ = target + ".tmp." + random_suffix();
    fd_ = open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd_ < 0 && (errno != EEXIST || attempt == kNameAttempts)) {
      const int error = errno;
      temporary_.clear();
      fail(path, "cannot create a temporary file beside it", error);
    }
  }
  if (replacing) {
    // Best effort: only root may give a file away, a member of a group may
    // still keep the group.
    if ((old.st_uid != geteuid() || old.st_gid != getegid()) &&
        fchown(fd_, old.st_uid, old.st_gid) != 0)
      (void)!fchown(fd_, static_cast<uid_t>(-1), old.st_gid);
    // Failing, the file keeps the mode it was created with, no wider.
    (void)!fchmod(fd_, old.st_mode & 07777);
  }
}

ReplacementFile::~ReplacementFile() {
  if (fd_ >= 0)
    close(fd_);
  if (!committed_ && !temporary_.empty())
    unlink(temporary_.c_str());
}

void ReplacementFile::Write(const char* data, std::size_t length) {
  if (!write_all(fd_, data, length))
    fail(path_, "cannot write", errno);
}

void ReplacementFile::Commit() {
  if (fsync(fd_) != 0)
    fail(path_, "cannot write", errno);
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0)
    fail(path_, "cannot rename the temporary file onto it", errno);
  committed_ = true;
}

int ReplacementFile::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void write_file_atomically(const std::string& path, const std::string& text) {
  write_target(path, [&](int fd) { return write_all(fd, text.data(), text.size()); });
}

void write_file_atomically(const std::string& path,
                           const std::function<void(std::ostream&)>& write) {
  write_target(path, [&](int fd) { return write_through(fd, write); });
}

}  // namespace hoarscan
