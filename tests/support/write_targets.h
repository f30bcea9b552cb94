// Targets for tests of the writers: a FIFO that is read back without ever
// blocking the writer, a descriptor sent to a file for a while, and a file's
// type, mode and identity as lstat sees them.
#ifndef KESTRIN_TESTS_SUPPORT_WRITE_TARGETS_H
#define KESTRIN_TESTS_SUPPORT_WRITE_TARGETS_H

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>  // for makedev
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

inline struct stat lstat_of(const std::string& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0)
    status.st_mode = 0;
  return status;
}

// A device that a faulty writer may replace without harm: a node of our own
// in `folder` where one may be made (root), else the system's (/dev/null,
// /dev/full), which a user without that right cannot replace either. Empty
// when neither holds. Tests never name the system's devices or /dev/stdout
// as targets otherwise: run as root, a writer that renames onto its target
// would put a plain file in their place for the whole machine.
inline std::string harmless_device(const std::string& folder, const std::string& name,
                                   unsigned major, unsigned minor) {
  const std::string path = folder + "/" + name;
  if (mknod(path.c_str(), S_IFCHR | 0666, makedev(major, minor)) == 0) {
    const int fd = open(path.c_str(), O_WRONLY);
    if (fd >= 0) {
      close(fd);
      return path;
    }
    unlink(path.c_str());  // a file system mounted nodev
  }
  return geteuid() == 0 ? "" : "/dev/" + name;
}

inline std::string harmless_null_device(const std::string& folder) {
  return harmless_device(folder, "null", 1, 3);
}

inline mode_t permissions_of(const std::string& path) {
  return lstat_of(path).st_mode & 07777;
}

// Held open for reading and writing, so a writer's open never waits for a
// reader, and what it wrote stays in the pipe until Drain.
class OpenFifo {
 public:
  explicit OpenFifo(const std::string& path) {
    if (mkfifo(path.c_str(), 0600) != 0 ||
        (fd_ = open(path.c_str(), O_RDWR | O_NONBLOCK)) < 0)
      throw std::runtime_error("cannot make the FIFO " + path);
  }
  ~OpenFifo() { close(fd_); }
  OpenFifo(const OpenFifo&) = delete;
  OpenFifo& operator=(const OpenFifo&) = delete;

  std::string Drain() {
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(fd_, buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<std::size_t>(got));
    return text;
  }

 private:
  int fd_ = -1;
};

// For its lifetime, descriptor `fd` appends to `path` (created if missing).
class Redirected {
 public:
  Redirected(int fd, const std::string& path) : fd_(fd) {
    std::fflush(nullptr);
    saved_ = dup(fd);
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (saved_ < 0 || file < 0 || dup2(file, fd) < 0)
      throw std::runtime_error("cannot redirect to " + path);
    close(file);
  }
  ~Redirected() {
    std::fflush(nullptr);
    dup2(saved_, fd_);
    close(saved_);
  }
  Redirected(const Redirected&) = delete;
  Redirected& operator=(const Redirected&) = delete;

 private:
  int fd_;
  int saved_ = -1;
};

#endif
