// Reflection files that reach the MTZ reader through a conversion: deposited
// structure factors in mmCIF (.cif, .ent and their .gz), turned into MTZ data
// by gemmi's own mmCIF-to-MTZ conversion, and gzipped MTZ files. Either way
// the result is a private temporary MTZ file that the MTZ check and reader
// then take like any other, gone again with the object.
#ifndef KESTRIN_REFLECTIONS_CONVERTED_MTZ_FILE_H
#define KESTRIN_REFLECTIONS_CONVERTED_MTZ_FILE_H

#include <cstdint>
#include <string>

#include "reflections/gzip_input.h"

namespace hoarscan {

class ConvertedMtzFile {
 public:
  // Converts `path` into a temporary file in $TMPDIR (or /tmp) that has no
  // name, so that it goes with the process however that ends. From mmCIF it
  // takes the data block named `block_name`, or when that is empty the first
  // whose _refln loop holds measured intensities or amplitudes. Throws
  // std::runtime_error with "<path>: " and the reason: a file gemmi cannot
  // parse, no such block (listing the blocks there), no cell or space group,
  // Miller indices out of range, too many blocks, more than `max_uncompressed`
  // bytes of text or inflated data (0: no limit), a gzipped MTZ file whose
  // first bytes hold no MTZ stamp, a temporary file that cannot be written.
  explicit ConvertedMtzFile(const std::string& path,
                            std::uint64_t max_uncompressed = kDefaultMaxUncompressed,
                            const std::string& block_name = "");
  ~ConvertedMtzFile();
  ConvertedMtzFile(const ConvertedMtzFile&) = delete;
  ConvertedMtzFile& operator=(const ConvertedMtzFile&) = delete;

  // The temporary MTZ file, as /proc/self/fd/N.
  const std::string& Path() const { return mtz_path; }
  // The mmCIF data block converted; empty for a gzipped MTZ file.
  const std::string& Block() const { return block; }

 private:
  int mtz_fd = -1;
  std::string mtz_path;
  std::string block;
};

// True for the names the conversion takes: .cif, .ent, .mtz.gz and the
// gzipped mmCIF names, in any case.
bool needs_conversion(const std::string& path);

}  // namespace hoarscan

#endif
