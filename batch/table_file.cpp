// Appending, resuming and reordering a batch table. The lock is taken on the
// file the path names and moved to each new version before it is renamed in,
// so that whoever holds it holds the file the path names.
#include "batch/table_file.h"

#include <fcntl.h>     // for open, fcntl
#include <sys/file.h>  // for flock
#include <sys/stat.h>  // for fstat, stat
#include <unistd.h>    // for pread, ftruncate, close

#include <cerrno>
#include <cstring>  // for std::strerror
#include <fstream>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "batch/result_tables.h"
#include "util/atomic_file.h"
#include "util/write_target.h"

namespace hoarscan {

namespace {

// Tries at locking a table that its writer keeps replacing.
constexpr int kLockAttempts = 100;

[[noreturn]] void fail(const std::string& path, const std::string& step, int error) {
  throw std::runtime_error(path + ": " + step + ": " + std::strerror(error));
}

void write_or_fail(int fd, const char* data, std::size_t length, const std::string& path) {
  if (!write_all(fd, data, length))
    fail(path, "cannot write", errno);
}

// Opens the table for appending, created if missing, and locks it. Another
// writer's lock refuses the table; a file system without locks does not.
int open_locked(const std::string& target, const std::string& path) {
  // Runs with attempt 0 to 100, so the table is opened at most 101 times before giving up.
  for (int attempt = 0;; ++attempt) {
    // Without O_TRUNC, since the lock is not held yet and another batch may be writing these rows.
    const int fd =
        open(target.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0)
      fail(path, "cannot open", errno);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // Saved at once, because close() below may change errno.
      const int error = errno;
      // Locks are not available here, so the descriptor is returned unlocked and the inode check
      // below is skipped.
      if (error == ENOLCK || error == EOPNOTSUPP || error == EINVAL)
        return fd;
      close(fd);
      if (error == EWOULDBLOCK)
        throw std::runtime_error(path +
                                 ": another batch is writing this table; wait for "
                                 "it to end or give another file");
      fail(path, "cannot lock", error);
    }
    // flock() holds the opened inode, not its name. If a rename came between open() and flock(),
    // this lock is on a file that the path no longer names, so device and inode must both match.
    struct stat held, named;
    if (fstat(fd, &held) == 0 && stat(target.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      return fd;
    // Its writer renamed a new version in meanwhile, whose lock is what counts.
    close(fd);
    if (attempt == kLockAttempts)
      throw std::runtime_error(path + ": cannot lock: the file keeps being replaced");
  }
}

}  // namespace

TableFile::TableFile(const std::string& table_path, const std::string& table_header)
    : path(table_path), header(table_header) {
  const WriteTarget resolved = resolve_write_target(path);
  if (resolved.kind != WriteTarget::Kind::kFile) {
    // No lock is taken in this mode and `target` stays empty; the later steps test `in_place`
    // before they use either.
    in_place = true;
    fd = open_in_place(resolved, path);
    return;
  }
  if (is_a_standard_stream(resolved))
    throw std::runtime_error(path +
                             ": standard output or error goes to this file, and the "
                             "table would be written over it (to add to it, name it "
                             "/dev/stdout or /dev/stderr)");
  target = resolved.path;
  fd = open_locked(target, path);
}

void TableFile::Start(bool resume, const std::function<bool(const std::string& file)>& keep) {
  // `size` is where the next block will begin, and the first one begins right after the header.
  size = header.size();
  if (in_place && resume)
    throw std::runtime_error(path + ": cannot be resumed: not a regular file");
  if (!resume) {
    // Truncating keeps the inode and so the lock. With O_APPEND the header then lands at offset 0
    // without a seek.
    if (!in_place && ftruncate(fd, 0) != 0)
      fail(path, "cannot write", errno);
    write_or_fail(fd, header.data(), header.size(), path);
    return;
  }

  std::ifstream existing(target, std::ios::binary);
  ReplacementFile out(target, path);
  std::string kept = header;
  std::string line;
  // getline() strips the newline, so it is put back to compare. A file just created by the
  // constructor has no first line, passes, and ends up as the header alone.
  if (std::getline(existing, line) && line + '\n' != header)
    throw std::runtime_error(path +
                             ": not a table of this kind (its header differs), "
                             "so it cannot be resumed");
  std::unordered_set<std::string> finished;  // files whose run of rows has ended
  std::string current;
  while (std::getline(existing, line)) {
    if (existing.eof())
      break;  // no newline: the write of a killed run, cut short
    const std::string file = first_field(line);
    // A change in the first column ends a run. For rows a, a, b, a the last one finds `a` in
    // `finished`, so it opens no block and is dropped below.
    if (file != current) {
      if (!current.empty())
        finished.insert(current);
      current = file;
      if (finished.count(file) == 0 && keep(file))
        blocks.push_back({file, size, 0});
    }
    // Offsets count the bytes of the new file, not the old one. With a 10-byte header and 5-byte
    // rows (newline included) a, a, b, the blocks are a at 10 with length 10 and b at 20 with
    // length 5, and `size` ends at 25.
    if (!blocks.empty() && blocks.back().file == file && finished.count(file) == 0 &&
        blocks.back().offset + blocks.back().length == size) {
      kept += line;
      kept += '\n';
      blocks.back().length += line.size() + 1;
      size += line.size() + 1;
    }
    if (kept.size() > (1 << 20)) {
      out.Write(kept.data(), kept.size());
      kept.clear();
    }
  }
  out.Write(kept.data(), kept.size());
  (void)!flock(out.fd(), LOCK_EX | LOCK_NB);
  out.Commit();
  // Closed only after the rename: a batch that then gets the old inode's lock sees in
  // open_locked() that the name has moved on, and tries again.
  close(fd);
  fd = out.Release();
  // Makes later Append() calls write at the end of the file, as open_locked() does for the first
  // descriptor.
  fcntl(fd, F_SETFL, O_APPEND);
}

TableFile::~TableFile() {
  // Closing also gives up the lock, unless a forked process still holds a copy of the descriptor.
  if (fd >= 0)
    close(fd);
}

std::vector<std::string> TableFile::Files() const {
  std::vector<std::string> files;
  files.reserve(blocks.size());
  for (const Block& block : blocks)
    files.push_back(block.file);
  return files;
}

void TableFile::Append(const std::string& file, const std::string& rows) {
  write_or_fail(fd, rows.data(), rows.size(), path);
  if (in_place)
    return;
  // Reached only if the write succeeded, so `blocks` lists no rows that failed to be written.
  blocks.push_back({file, size, rows.size()});
  size += rows.size();
}

void TableFile::Finish(const std::vector<std::string>& order) {
  if (in_place)
    return;
  std::unordered_map<std::string, std::size_t> block_of;
  for (std::size_t i = 0; i < blocks.size(); ++i)
    block_of.emplace(blocks[i].file, i);
  std::vector<std::size_t> sequence;
  sequence.reserve(blocks.size());
  std::unordered_set<std::string> ordered(order.begin(), order.end());
  // Blocks a, b, c, d with `order` d, b give the sequence 0, 2, 3, 1: first a and c as they stood,
  // then d and b.
  for (std::size_t i = 0; i < blocks.size(); ++i)
    if (ordered.count(blocks[i].file) == 0)
      sequence.push_back(i);
  for (const std::string& file : order) {
    const auto found = block_of.find(file);
    // A file in `order` without a block has no rows in the table and is passed over.
    if (found != block_of.end())
      sequence.push_back(found->second);
  }

  ReplacementFile out(target, path);
  std::string text = header;
  std::vector<Block> moved;
  moved.reserve(sequence.size());
  std::uint64_t offset = header.size();
  for (const std::size_t i : sequence) {
    const Block& block = blocks[i];
    const std::size_t start = text.size();
    text.resize(start + block.length);
    std::size_t done = 0;
    while (done < block.length) {
      // pread() may return less than asked, so the loop goes on from `done` until the block is
      // whole.
      const ssize_t got = pread(fd, &text[start + done], block.length - done,
                                static_cast<off_t>(block.offset + done));
      if (got <= 0) {
        if (got < 0 && errno == EINTR)
          continue;
        // A return of 0 means the file ends inside the block; errno is not set then, so EIO stands
        // in.
        fail(path, "cannot read back", got < 0 ? errno : EIO);
      }
      done += static_cast<std::size_t>(got);
    }
    moved.push_back({block.file, offset, block.length});
    offset += block.length;
    // Written out in pieces of a little over 1 MiB, so memory need not hold the whole table.
    // `offset` keeps the position in the new file, which text.size() no longer gives after a
    // clear.
    if (text.size() > (1 << 20)) {
      out.Write(text.data(), text.size());
      text.clear();
    }
  }
  out.Write(text.data(), text.size());
  (void)!flock(out.fd(), LOCK_EX | LOCK_NB);
  out.Commit();
  // Replaced only after the commit: if a step before it throws, `blocks`, `size` and `fd` still
  // describe the old file together.
  blocks = std::move(moved);
  size = offset;
  close(fd);
  fd = out.Release();
  fcntl(fd, F_SETFL, O_APPEND);
}

}  // namespace hoarscan
