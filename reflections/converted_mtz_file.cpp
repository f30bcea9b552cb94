// mmCIF and gzipped MTZ input through gemmi (header-only; this file holds the
// one copy of its MTZ writer) and zlib.
#include "reflections/converted_mtz_file.h"

#include <fcntl.h>     // for open, O_TMPFILE
#include <sys/stat.h>  // for stat, to tell a regular file
#include <unistd.h>    // for write, close, unlink

#include <cctype>  // for std::tolower
#include <cerrno>
#include <charconv>  // for std::from_chars
#include <cstdint>
#include <cstdlib>  // for mkostemps, std::getenv
#include <cstring>  // for std::strerror, std::memcmp
#include <sstream>
#include <stdexcept>
#include <vector>

#define GEMMI_WRITE_IMPLEMENTATION  // Mtz::write_to_string, defined once here
#include <gemmi/cif.hpp>            // for cif::read_memory
#include <gemmi/cif2mtz.hpp>        // for CifToMtz
#include <gemmi/refln.hpp>          // for ReflnBlock

#include "reflections/gzip_input.h"

namespace hoarscan {

namespace {

// The _refln values a crystallographer would call measured data; a block
// holding none of them (calculated values only, or map coefficients) is not
// what the deposition measured.
constexpr const char* kMeasuredTags[] = {"intensity_meas", "pdbx_I_plus", "pdbx_I_minus",
                                         "F_meas_au",      "F_meas",      "pdbx_F_plus",
                                         "pdbx_F_minus"};

// Structure-factor files hold a block for each data set: a few, or some
// hundreds; a million would keep gemmi's parse busy for minutes.
constexpr std::size_t kMaxBlocks = 10000;
// Far past any real index, and well inside what gemmi converts exactly.
constexpr long long kMaxIndex = 1 << 20;

std::string lowercase(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool has_measured_data(const gemmi::ReflnBlock& block) {
  if (block.refln_loop == nullptr)
    return false;
  for (const char* tag : kMeasuredTags)
    if (block.refln_loop->find_tag(std::string("_refln.") + tag) != -1)
      return true;
  return false;
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { close(fd_); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A private temporary file that has no name from the start (or loses it at
// once where the file system cannot make such files), so nothing is left when
// the process ends, however it ends. The caller owns the descriptor.
int open_temporary(const std::string& path) {
  const char* folder = std::getenv("TMPDIR");
  const std::string base = folder && *folder ? folder : "/tmp";
  int fd = open(base.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::string name = base + "/kestrin-XXXXXX.mtz";
    fd = mkostemps(name.data(), 4, O_CLOEXEC);
    if (fd >= 0)
      unlink(name.c_str());
  }
  if (fd < 0)
    throw std::runtime_error(
        path + ": cannot create a temporary file for its MTZ data: " + std::strerror(errno));
  return fd;
}

void write_all(int fd, const std::string& path, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      throw std::runtime_error(
          path + ": cannot write its MTZ data to a temporary file: " + std::strerror(errno));
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

// Where an MTZ file's header starts, in bytes, as the CCP4 library reads the
// location from the file header: -1 when the bytes hold no MTZ stamp.
long long header_offset(const char* data, std::size_t size) {
  constexpr std::size_t kStampBytes = 12;
  if (size < kStampBytes || std::memcmp(data, "MTZ ", 4) != 0)
    return -1;
  const int nibble = (static_cast<unsigned char>(data[9]) >> 4) & 0x0f;
  const bool big_endian =
      nibble == 1 || (nibble != 4 && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__);
  std::uint32_t word = 0;
  for (int i = 0; i < 4; ++i)
    word = (word << 8) | static_cast<unsigned char>(data[4 + (big_endian ? i : 3 - i)]);
  return (static_cast<long long>(static_cast<std::int32_t>(word)) - 1) * 4;
}

// The MTZ data of a gzipped MTZ file. Refused from its first bytes when they
// hold no MTZ stamp or a header location before the reflection records, and
// as soon as it goes on far past the header location: the header records and
// batch headers after it take less room than the reflection records before.
void inflate_mtz(int gz_fd, int mtz_fd, const std::string& path, std::uint64_t limit) {
  constexpr long long kFileHeaderBytes = 16;
  constexpr std::uint64_t kTrailerSlack = 64ULL << 20;
  bool first = true;
  std::uint64_t bound = 0, total = 0;
  inflate_gzip(gz_fd, path, limit, [&](const char* data, std::size_t size) {
    if (first) {
      const long long offset = header_offset(data, size);
      if (offset < 0 && (size < 4 || std::memcmp(data, "MTZ ", 4) != 0))
        throw std::runtime_error(path + ": not an MTZ file (no MTZ stamp)");
      if (offset < kFileHeaderBytes)
        throw std::runtime_error(
            path + ": damaged MTZ file: header location " + std::to_string(offset / 4 + 1) +
            " (byte " + std::to_string(offset) + ") lies before the reflection records");
      bound = 2 * static_cast<std::uint64_t>(offset) + kTrailerSlack;
      first = false;
    }
    total += size;
    if (total > bound)
      throw std::runtime_error(
          path + ": damaged MTZ file: it goes on past " + std::to_string(bound) +
          " bytes, far beyond its header at byte " +
          std::to_string((bound - kTrailerSlack) / 2) + " (a decompression bomb?)");
    write_all(mtz_fd, path, data, size);
  });
  if (first)
    throw std::runtime_error(path + ": not an MTZ file (no MTZ stamp)");
}

// The text of an mmCIF file, gzipped or not, read through the one descriptor.
// CIF is text: a NUL byte ends the read at once, so that a bomb of zeros is
// refused at its first piece rather than at the limit.
std::string read_mmcif_text(int fd, const std::string& path, std::uint64_t limit) {
  std::string text;
  const auto take = [&](const char* data, std::size_t size) {
    if (const void* nul = std::memchr(data, '\0', size))
      throw std::runtime_error(
          path + ": not an mmCIF file (a NUL byte at offset " +
          std::to_string(text.size() +
                         static_cast<std::size_t>(static_cast<const char*>(nul) - data)) +
          ")");
    text.append(data, size);
  };
  if (ends_with(lowercase(path), ".gz")) {
    inflate_gzip(fd, path, limit, take);
    return text;
  }
  char piece[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, piece, sizeof piece);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      throw std::runtime_error(path + ": cannot be read: " + std::strerror(errno));
    if (got == 0)
      return text;
    if (limit > 0 && text.size() + static_cast<std::size_t>(got) > limit)
      throw std::runtime_error(path + ": larger than " + size_text(limit) +
                               ", the limit for reflection input set by --max-uncompressed");
    take(piece, static_cast<std::size_t>(got));
  }
}

// Data blocks start with "data_" as the first thing on a line; counted before
// the parse, as gemmi's check for duplicate names takes time that grows with
// the square of their number. A "data_" line inside a text field counts too,
// which errs on the safe side only.
std::size_t count_blocks(const std::string& text) {
  std::size_t blocks = 0;
  bool line_start = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (line_start && (c == 'd' || c == 'D') && text.size() - i >= 5 &&
        lowercase(text.substr(i, 5)) == "data_")
      ++blocks;
    if (c == '\n' || c == '\r')
      line_start = true;
    else if (c != ' ' && c != '\t')
      line_start = false;
  }
  return blocks;
}

// gemmi converts a Miller index past int's range by wrapping it (4294967270
// became -26), and the MTZ check would then take it for a sound one.
void check_indices(const std::string& path, const gemmi::ReflnBlock& block) {
  const gemmi::cif::Loop& loop = *block.refln_loop;
  const std::size_t width = loop.width();
  for (const char* axis : {"index_h", "index_k", "index_l"}) {
    const int column = loop.find_tag(std::string("_refln.") + axis);
    if (column < 0)
      continue;
    for (std::size_t row = 0; row < loop.length(); ++row) {
      const std::string& value = loop.values[row * width + static_cast<std::size_t>(column)];
      const char* end = value.c_str() + value.size();
      const char* start = value.c_str() + (value.size() > 1 && value[0] == '+' ? 1 : 0);
      long long index = 0;
      const auto parsed = std::from_chars(start, end, index);
      const bool out_of_range = parsed.ec == std::errc::result_out_of_range ||
                                (parsed.ec == std::errc() && parsed.ptr == end &&
                                 (index > kMaxIndex || index < -kMaxIndex));
      if (out_of_range)
        throw std::runtime_error(path + ": block " + block.block.name + ": _refln." + axis +
                                 " " + value + " in row " + std::to_string(row + 1) +
                                 " is no Miller index (beyond " + std::to_string(kMaxIndex) +
                                 ")");
    }
  }
}

// gemmi's parse errors begin with the file name already.
std::runtime_error mmcif_error(const std::string& path, const std::string& what) {
  return std::runtime_error(what.compare(0, path.size(), path) == 0
                                ? what
                                : path + ": cannot read as mmCIF: " + what);
}

}  // namespace

bool needs_conversion(const std::string& path) {
  const std::string name = lowercase(path);
  for (const char* extension : {".cif", ".ent", ".cif.gz", ".ent.gz", ".mtz.gz"})
    if (ends_with(name, extension))
      return true;
  return false;
}

ConvertedMtzFile::ConvertedMtzFile(const std::string& path, std::uint64_t max_uncompressed,
                                   const std::string& block_name) {
  // Opening a FIFO would wait for a writer for ever, so nothing is opened before
  // the file is known to be a regular one; a missing file gets the readers' own
  // message. The file is then read through one descriptor only.
  struct stat status;
  if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
    throw std::runtime_error(path + (S_ISDIR(status.st_mode)
                                         ? ": not a reflection file (a directory)"
                                         : ": not a reflection file (not a regular file)"));
  const Descriptor input(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (input.get() < 0)
    throw std::runtime_error(path + ": cannot be opened: " + std::strerror(errno));
  if (fstat(input.get(), &status) != 0 || !S_ISREG(status.st_mode))
    throw std::runtime_error(path + ": not a reflection file (not a regular file)");
  fcntl(input.get(), F_SETFL, fcntl(input.get(), F_GETFL) & ~O_NONBLOCK);
  if (ends_with(lowercase(path), ".mtz.gz")) {
    if (!block_name.empty())
      throw std::runtime_error(path +
                               ": an MTZ file has no data blocks; a block is named "
                               "for mmCIF input only");
    mtz_fd = open_temporary(path);
    inflate_mtz(input.get(), mtz_fd, path, max_uncompressed);
    mtz_path = "/proc/self/fd/" + std::to_string(mtz_fd);
    return;
  }
  std::vector<gemmi::ReflnBlock> blocks;
  {
    const std::string text = read_mmcif_text(input.get(), path, max_uncompressed);
    const std::size_t block_count = count_blocks(text);
    if (block_count > kMaxBlocks)
      throw std::runtime_error(path + ": " + std::to_string(block_count) +
                               " data blocks, more than the " + std::to_string(kMaxBlocks) +
                               " a reflection file may hold");
    try {
      blocks = gemmi::as_refln_blocks(
          gemmi::cif::read_memory(text.data(), text.size(), path.c_str()).blocks);
    } catch (const std::exception& e) {
      throw mmcif_error(path, e.what());
    }
  }
  const gemmi::ReflnBlock* chosen = nullptr;
  bool unmerged_only = false;
  if (!block_name.empty()) {
    std::string names;
    for (const gemmi::ReflnBlock& candidate : blocks) {
      if (candidate.block.name == block_name)
        chosen = &candidate;
      names += (names.empty() ? "" : ", ") + candidate.block.name;
    }
    if (chosen == nullptr)
      throw std::runtime_error(path + ": no data block " + block_name +
                               "; the blocks: " + names);
    if (!has_measured_data(*chosen))
      throw std::runtime_error(path + ": block " + block_name +
                               " holds no measured intensities or amplitudes "
                               "(_refln.intensity_meas, _refln.F_meas_au, ...)");
  }
  for (const gemmi::ReflnBlock& candidate : blocks) {
    if (chosen != nullptr)
      break;
    if (has_measured_data(candidate)) {
      chosen = &candidate;
      break;
    }
    unmerged_only = unmerged_only || candidate.diffrn_refln_loop != nullptr;
  }
  if (chosen == nullptr)
    throw std::runtime_error(
        path + (unmerged_only
                    ? ": only unmerged reflections (_diffrn_refln); merge them first"
                    : ": no data block with measured intensities or amplitudes "
                      "(_refln.intensity_meas, _refln.F_meas_au, ...)"));
  block = chosen->block.name;
  if (chosen->spacegroup == nullptr)
    throw std::runtime_error(path + ": block " + block +
                             " names no space group that gemmi knows");
  if (!chosen->cell.is_crystal() || chosen->cell.volume <= 0)
    throw std::runtime_error(path + ": block " + block + " has no unit cell");
  check_indices(path, *chosen);
  std::string text;
  try {
    gemmi::CifToMtz converter;
    std::ostringstream notes;  // the converter's verbose output, unused
    const gemmi::Mtz mtz = converter.convert_block_to_mtz(*chosen, notes);
    mtz.write_to_string(text);
  } catch (const std::exception& e) {
    throw std::runtime_error(path + ": block " + block +
                             " cannot be converted to MTZ: " + e.what());
  }
  mtz_fd = open_temporary(path);
  write_all(mtz_fd, path, text.data(), text.size());
  mtz_path = "/proc/self/fd/" + std::to_string(mtz_fd);
}

ConvertedMtzFile::~ConvertedMtzFile() {
  if (mtz_fd >= 0)
    close(mtz_fd);
}

}  // namespace hoarscan
