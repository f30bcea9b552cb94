// mmCIF and gzipped MTZ input through gemmi (header-only; this file holds the
// one copy of its MTZ writer) and zlib.
#include "reflections/converted_mtz_file.h"

#include <sys/stat.h>  // for stat, to tell a regular file
#include <unistd.h>    // for write, close, unlink

#include <cerrno>
#include <cctype>   // for std::tolower
#include <cstdlib>  // for mkstemps, std::getenv
#include <cstring>  // for std::strerror
#include <sstream>
#include <stdexcept>
#include <vector>

#include <zlib.h>

#define GEMMI_WRITE_IMPLEMENTATION  // Mtz::write_to_string, defined once here
#include <gemmi/cif.hpp>      // for cif::read
#include <gemmi/cif2mtz.hpp>  // for CifToMtz
#include <gemmi/gz.hpp>       // for MaybeGzipped
#include <gemmi/refln.hpp>    // for ReflnBlock

namespace hoarscan {

namespace {

// The _refln values a crystallographer would call measured data; a block
// holding none of them (calculated values only, or map coefficients) is not
// what the deposition measured.
constexpr const char* kMeasuredTags[] = {
    "intensity_meas", "pdbx_I_plus", "pdbx_I_minus", "F_meas_au",
    "F_meas",         "pdbx_F_plus", "pdbx_F_minus"};

std::string lowercase(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool has_measured_data(const gemmi::ReflnBlock& block) {
  if (block.refln_loop == nullptr)
    return false;
  for (const char* tag : kMeasuredTags)
    if (block.refln_loop->find_tag(std::string("_refln.") + tag) != -1)
      return true;
  return false;
}

// A private file for the converted data; the caller owns and removes it.
std::string write_temporary(const std::string& path, const char* data, std::size_t size) {
  const char* folder = std::getenv("TMPDIR");
  std::string name = std::string(folder && *folder ? folder : "/tmp") + "/kestrin-XXXXXX.mtz";
  const int fd = mkstemps(name.data(), 4);
  if (fd < 0)
    throw std::runtime_error(path + ": cannot create a temporary file for its MTZ data: " +
                             std::strerror(errno));
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0) {
      const int error = errno;
      close(fd);
      unlink(name.c_str());
      throw std::runtime_error(path + ": cannot write its MTZ data to a temporary file: " +
                               std::strerror(error));
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  close(fd);
  return name;
}

std::string gunzip(const std::string& path) {
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr)
    throw std::runtime_error(path + ": cannot be opened");
  std::string text;
  std::vector<char> buffer(1 << 16);
  int got;
  while ((got = gzread(file, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0)
    text.append(buffer.data(), static_cast<std::size_t>(got));
  int error = Z_OK;
  const char* reason = gzerror(file, &error);
  const std::string message = reason ? reason : "";
  gzclose(file);
  if (got < 0 || (error != Z_OK && error != Z_STREAM_END))
    throw std::runtime_error(path + ": damaged gzip data: " + message);
  return text;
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

ConvertedMtzFile::ConvertedMtzFile(const std::string& path, const std::string& block_name) {
  // Opening a FIFO would wait for a writer for ever, so nothing is opened before
  // the file is known to be a regular one; a missing file gets the readers' own
  // message.
  struct stat status;
  if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
    throw std::runtime_error(path + (S_ISDIR(status.st_mode)
                                         ? ": not a reflection file (a directory)"
                                         : ": not a reflection file (not a regular file)"));
  if (ends_with(lowercase(path), ".mtz.gz")) {
    if (!block_name.empty())
      throw std::runtime_error(path + ": an MTZ file has no data blocks; a block is named "
                                      "for mmCIF input only");
    const std::string text = gunzip(path);
    mtz_path = write_temporary(path, text.data(), text.size());
    return;
  }
  std::vector<gemmi::ReflnBlock> blocks;
  try {
    blocks = gemmi::as_refln_blocks(gemmi::cif::read(gemmi::MaybeGzipped(path)).blocks);
  } catch (const std::exception& e) {
    throw mmcif_error(path, e.what());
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
      throw std::runtime_error(path + ": no data block " + block_name + "; the blocks: " +
                               names);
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
  std::string text;
  try {
    gemmi::CifToMtz converter;
    std::ostringstream notes;  // the converter's verbose output, unused
    const gemmi::Mtz mtz = converter.convert_block_to_mtz(*chosen, notes);
    mtz.write_to_string(text);
  } catch (const std::exception& e) {
    throw std::runtime_error(path + ": block " + block + " cannot be converted to MTZ: " +
                             e.what());
  }
  mtz_path = write_temporary(path, text.data(), text.size());
}

ConvertedMtzFile::~ConvertedMtzFile() {
  if (!mtz_path.empty())
    unlink(mtz_path.c_str());
}

}  // namespace hoarscan
