// Reflection files written by XDS as text: XDS_ASCII.HKL from CORRECT (unmerged)
// or XSCALE (merged or not), and INTEGRATE.HKL, plain or gzipped. Read with
// bounded checks of their own, as the MTZ check does for MTZ files.
#ifndef KESTRIN_REFLECTIONS_XDS_FILE_H
#define KESTRIN_REFLECTIONS_XDS_FILE_H

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "reflections/gzip_input.h"  // for kDefaultMaxUncompressed

namespace hoarscan {

enum class XdsKind { kUnmergedAscii, kMergedAscii, kIntegrate };

// One data record: its Miller indices, intensity, sigma (negative where XDS
// rejected it) and frame coordinate (ZD, or ZCAL in INTEGRATE.HKL; NaN in
// merged files).
struct XdsRecord {
  int h, k, l;
  float zd;
  double intensity;
  double sigma;
};

class XdsFile {
 public:
  // Far more than a whole sweep of any real data set holds; it bounds the
  // memory a forged or inflated file can take.
  static constexpr unsigned long kMaxObservations = 20000000;
  static constexpr std::size_t kMaxLineLength = 1024;
  static constexpr unsigned long kMaxHeaderLines = 100000;

  // Reads the whole file. Throws std::runtime_error with "<path>: " and what is
  // wrong: no XDS file, a header without space group, cell or item list, a
  // line too long, a record whose item count differs from the header's, a
  // number that does not parse or is not finite, more than max_observations
  // records, no !END_OF_DATA line, a gzipped file inflating to more than
  // `max_uncompressed` bytes (0: no limit).
  explicit XdsFile(const std::string& path, unsigned long max_observations = kMaxObservations,
                   std::uint64_t max_uncompressed = kDefaultMaxUncompressed);
  // The same, but each record is handed to `take` as it is read instead of
  // being kept, so that a caller's own list is the only one; Records() is
  // then empty and RecordCount() says how many there were.
  XdsFile(const std::string& path, const std::function<void(const XdsRecord&)>& take,
          unsigned long max_observations = kMaxObservations,
          std::uint64_t max_uncompressed = kDefaultMaxUncompressed);

  XdsKind Kind() const { return kind; }
  // "XDS_ASCII" or "INTEGRATE.HKL".
  const char* FormatName() const;
  int SpaceGroupNumber() const { return space_group_number; }
  const std::array<double, 6>& Cell() const { return cell; }
  double Wavelength() const { return wavelength; }
  // FRIEDEL'S_LAW=FALSE on the first line of XDS_ASCII.
  bool FriedelPairsApart() const { return friedel_pairs_apart; }
  const std::vector<XdsRecord>& Records() const { return records; }
  unsigned long RecordCount() const { return record_count; }

 private:
  XdsKind kind = XdsKind::kUnmergedAscii;
  int space_group_number = 0;
  std::array<double, 6> cell{};
  double wavelength = 0;
  bool friedel_pairs_apart = false;
  std::vector<XdsRecord> records;
  unsigned long record_count = 0;

  void read(const std::string& path, const std::function<void(const XdsRecord&)>& take,
            unsigned long max_observations, std::uint64_t max_uncompressed);
};

// True when the file (gzipped or not) starts as XDS writes its files: a '!'.
// False for anything it cannot open.
bool looks_like_xds_file(const std::string& path);

}  // namespace hoarscan

#endif
