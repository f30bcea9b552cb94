// Appending, resuming and reordering a batch table.
#include "batch/table_file.h"

#include <fcntl.h>     // for open
#include <sys/stat.h>  // for fchmod
#include <unistd.h>    // for write, pread, close

#include <cerrno>
#include <cstdio>   // for std::rename
#include <cstdlib>  // for mkstemp
#include <cstring>  // for std::strerror
#include <fstream>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "batch/result_tables.h"

namespace hoarscan {

namespace {

[[noreturn]] void fail(const std::string& path, const std::string& step, int error) {
  throw std::runtime_error(path + ": " + step + ": " + std::strerror(error));
}

void write_all(int fd, const char* data, std::size_t length, const std::string& path) {
  while (length > 0) {
    const ssize_t written = ::write(fd, data, length);
    if (written < 0) {
      if (errno == EINTR)
        continue;
      fail(path, "cannot write", errno);
    }
    data += written;
    length -= static_cast<std::size_t>(written);
  }
}

// A temporary file beside `path` with the usual mode of a result file.
int open_temporary(const std::string& path, std::string& temporary) {
  std::string pattern = path + ".tmp.XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0)
    fail(path, "cannot create a temporary file beside it", errno);
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  temporary = pattern;
  return fd;
}

void replace_with(const std::string& temporary, int fd, const std::string& path) {
  if (close(fd) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    fail(path, "cannot write", error);
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    fail(path, "cannot rename the temporary file onto it", error);
  }
}

}  // namespace

TableFile::TableFile(const std::string& table_path, const std::string& header_line,
                     bool resume, const std::function<bool(const std::string& file)>& keep)
    : path(table_path), header(header_line) {
  std::ifstream existing;
  if (resume)
    existing.open(path, std::ios::binary);
  std::string temporary;
  const int out = open_temporary(path, temporary);
  std::string kept = header;
  size = header.size();
  if (existing) {
    std::string line;
    if (std::getline(existing, line) && line + '\n' != header) {
      close(out);
      unlink(temporary.c_str());
      throw std::runtime_error(path + ": not a table of this kind (its header differs), "
                               "so it cannot be resumed");
    }
    std::unordered_set<std::string> finished;  // files whose run of rows has ended
    std::string current;
    while (std::getline(existing, line)) {
      if (existing.eof())
        break;  // no newline: the write of a killed run, cut short
      const std::string file = first_field(line);
      if (file != current) {
        if (!current.empty())
          finished.insert(current);
        current = file;
        if (finished.count(file) == 0 && keep(file))
          blocks.push_back({file, size, 0});
      }
      if (!blocks.empty() && blocks.back().file == file && finished.count(file) == 0 &&
          blocks.back().offset + blocks.back().length == size) {
        kept += line;
        kept += '\n';
        blocks.back().length += line.size() + 1;
        size += line.size() + 1;
      }
      if (kept.size() > (1 << 20)) {
        write_all(out, kept.data(), kept.size(), path);
        kept.clear();
      }
    }
  }
  try {
    write_all(out, kept.data(), kept.size(), path);
  } catch (...) {
    close(out);
    unlink(temporary.c_str());
    throw;
  }
  replace_with(temporary, out, path);
  fd = open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
  if (fd < 0)
    fail(path, "cannot open", errno);
}

TableFile::~TableFile() {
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
  write_all(fd, rows.data(), rows.size(), path);
  blocks.push_back({file, size, rows.size()});
  size += rows.size();
}

void TableFile::Finish(const std::vector<std::string>& order) {
  std::unordered_map<std::string, std::size_t> block_of;
  for (std::size_t i = 0; i < blocks.size(); ++i)
    block_of.emplace(blocks[i].file, i);
  std::vector<std::size_t> sequence;
  sequence.reserve(blocks.size());
  std::unordered_set<std::string> ordered(order.begin(), order.end());
  for (std::size_t i = 0; i < blocks.size(); ++i)
    if (ordered.count(blocks[i].file) == 0)
      sequence.push_back(i);
  for (const std::string& file : order) {
    const auto found = block_of.find(file);
    if (found != block_of.end())
      sequence.push_back(found->second);
  }

  std::string temporary;
  const int out = open_temporary(path, temporary);
  try {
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
        const ssize_t got = pread(fd, &text[start + done], block.length - done,
                                  static_cast<off_t>(block.offset + done));
        if (got <= 0) {
          if (got < 0 && errno == EINTR)
            continue;
          fail(path, "cannot read back", got < 0 ? errno : EIO);
        }
        done += static_cast<std::size_t>(got);
      }
      moved.push_back({block.file, offset, block.length});
      offset += block.length;
      if (text.size() > (1 << 20)) {
        write_all(out, text.data(), text.size(), path);
        text.clear();
      }
    }
    write_all(out, text.data(), text.size(), path);
    blocks = std::move(moved);
    size = offset;
  } catch (...) {
    close(out);
    unlink(temporary.c_str());
    throw;
  }
  replace_with(temporary, out, path);
  close(fd);
  fd = open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
  if (fd < 0)
    fail(path, "cannot open", errno);
}

}  // namespace hoarscan
