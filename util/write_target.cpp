// Output paths resolved by hand, one link at a time, so that the descriptor
// links of /proc are recognised before they are followed: realpath would turn
// /dev/stdout into the log it is redirected to, and a rename would replace it.
#include "util/write_target.h"

#include <fcntl.h>          // for open, fcntl
#include <sys/stat.h>       // for lstat, stat, fstat
#include <sys/sysmacros.h>  // for makedev
#include <unistd.h>         // for readlink, getpid, write

#include <cerrno>
#include <cstdlib>  // for realpath, std::free
#include <cstring>  // for std::strerror
#include <stdexcept>
#include <vector>

namespace hoarscan {

namespace {

// As the kernel's own limit on links followed in one lookup.
constexpr int kMaxLinks = 40;

[[noreturn]] void fail(const std::string& path, int error) {
  throw std::runtime_error(path + ": cannot be written: " + std::strerror(error));
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string real_path(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr)
    return "";
  std::string text(resolved);
  std::free(resolved);
  return text;
}

bool all_digits(const std::string& text) {
  if (text.empty())
    return false;
  for (const char c : text)
    if (c < '0' || c > '9')
      return false;
  return true;
}

enum class Owner { kNone, kThisProcess, kOther };

// Whether `path` is an entry of a descriptor folder of /proc: /proc/PID/fd/N
// or /proc/PID/task/TID/fd/N, which /proc/self/fd, /dev/fd and /dev/stdout
// lead to.
Owner descriptor_owner(const std::string& path, int& descriptor) {
  const std::string number = name_of(path);
  if (!all_digits(number) || number.size() > 9)
    return Owner::kNone;
  const std::string folder = real_path(folder_of(path));
  const std::string prefix = "/proc/";
  if (folder.compare(0, prefix.size(), prefix) != 0 || name_of(folder) != "fd")
    return Owner::kNone;
  const std::string rest = folder.substr(prefix.size());  // PID/fd or PID/task/TID/fd
  const std::string pid = rest.substr(0, rest.find('/'));
  const std::string after = rest.substr(pid.size());
  const bool task_folder =
      after.compare(0, 6, "/task/") == 0 && all_digits(after.substr(6, after.size() - 6 - 3));
  if (!all_digits(pid) || (after != "/fd" && !task_folder))
    return Owner::kNone;
  descriptor = std::stoi(number);
  return pid == std::to_string(getpid()) ? Owner::kThisProcess : Owner::kOther;
}

void take_identity(WriteTarget& target, const struct stat& status) {
  target.exists = true;
  target.device = status.st_dev;
  target.inode = status.st_ino;
  target.null_device = S_ISCHR(status.st_mode) && status.st_rdev == makedev(1, 3);
}

WriteTarget descriptor_target(int descriptor, const std::string& path) {
  struct stat status;
  if (fstat(descriptor, &status) != 0)
    fail(path, errno);
  if (S_ISDIR(status.st_mode))
    fail(path, EISDIR);
  WriteTarget target;
  target.kind = WriteTarget::Kind::kDescriptor;
  target.path = path;
  target.descriptor = descriptor;
  take_identity(target, status);
  return target;
}

std::string link_target(const std::string& link, const std::string& path) {
  std::vector<char> text(256);
  for (;;) {
    const ssize_t length = readlink(link.c_str(), text.data(), text.size());
    if (length < 0)
      fail(path, errno);
    if (static_cast<std::size_t>(length) < text.size()) {
      const std::string target(text.data(), static_cast<std::size_t>(length));
      return target.front() == '/' ? target : folder_of(link) + "/" + target;
    }
    text.resize(text.size() * 2);
  }
}

// A name for identity when the file is not there yet: its folder resolved.
std::string absent_identity(const WriteTarget& target) {
  const std::string folder = real_path(folder_of(target.path));
  return folder.empty() ? target.path : folder + "/" + name_of(target.path);
}

bool same_file(const WriteTarget& a, const WriteTarget& b) {
  if (a.exists != b.exists)
    return false;
  if (!a.exists)
    return absent_identity(a) == absent_identity(b);
  return a.device == b.device && a.inode == b.inode;
}

}  // namespace

WriteTarget resolve_write_target(const std::string& path) {
  if (path == "-")
    return descriptor_target(STDOUT_FILENO, path);
  if (path.empty())
    fail(path, ENOENT);
  std::string current = path;
  for (int links = 0;; ++links) {
    int descriptor = -1;
    const Owner owner = descriptor_owner(current, descriptor);
    if (owner == Owner::kThisProcess)
      return descriptor_target(descriptor, path);
    WriteTarget target;
    target.path = current;
    struct stat status;
    if (owner == Owner::kOther) {
      // Reopened by name: only its own process has the descriptor.
      target.kind = WriteTarget::Kind::kInPlace;
      if (stat(current.c_str(), &status) == 0)
        take_identity(target, status);
      return target;
    }
    if (lstat(current.c_str(), &status) != 0) {
      if (errno != ENOENT)
        fail(path, errno);
      return target;  // created on writing; a dangling link's target included
    }
    if (S_ISLNK(status.st_mode)) {
      if (links == kMaxLinks)
        fail(path, ELOOP);
      current = link_target(current, path);
      continue;
    }
    if (S_ISDIR(status.st_mode))
      fail(path, EISDIR);
    target.kind =
        S_ISREG(status.st_mode) ? WriteTarget::Kind::kFile : WriteTarget::Kind::kInPlace;
    take_identity(target, status);
    return target;
  }
}

bool same_output(const std::string& a, const std::string& b) {
  try {
    const WriteTarget first = resolve_write_target(a);
    const WriteTarget second = resolve_write_target(b);
    return same_file(first, second) && !first.null_device;
  } catch (const std::runtime_error&) {
    return false;
  }
}

bool is_a_standard_stream(const WriteTarget& target) {
  if (!target.exists)
    return false;
  for (const int descriptor : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat status;
    if (fstat(descriptor, &status) == 0 && status.st_dev == target.device &&
        status.st_ino == target.inode)
      return true;
  }
  return false;
}

int open_in_place(const WriteTarget& target, const std::string& path) {
  const int fd = target.kind == WriteTarget::Kind::kDescriptor
                     ? fcntl(target.descriptor, F_DUPFD_CLOEXEC, 0)
                     : open(target.path.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    fail(path, errno);
  return fd;
}

bool write_all(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(fd, data, length);
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    data += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace hoarscan
