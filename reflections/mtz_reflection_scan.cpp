// The Miller indices of every reflection record, read from the file mapped
// into memory a block at a time, four rows at a time where the machine has SSE2.
#include "reflections/mtz_file_check_internal.h"

#include <fcntl.h>     // for open
#include <sys/mman.h>  // for mmap
#include <unistd.h>    // for close

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>  // for std::memcpy
#include <fstream>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>  // for the index scan, four rows at a time
#endif

namespace hoarscan {
namespace mtz_check {

namespace {

// Reflections may lie slightly beyond the limit where the crystals' cells differ.
constexpr double kResolutionTolerance = 1.02;

// Reflection records in memory: `rows` rows of `stride` bytes from `data`, H, K
// and L the first three numbers of each, IEEE, in the other byte order than the
// machine's when `swap`, or VAX F-floating when `vax`.
struct RecordBlock {
  long first;  // number of the first row's record, counted from 1
  const char* data;
  std::size_t stride;
  long rows;
  bool swap;
  bool vax = false;

  float index(long row, std::size_t i) const {
    const char* at = data + static_cast<std::size_t>(row) * stride + 4 * i;
    std::uint32_t word = 0;
    if (vax) {
      // Two 16-bit little-endian halves, the one with sign and exponent first.
      const auto byte = [at](int b) {
        return std::uint32_t(static_cast<unsigned char>(at[b]));
      };
      word = byte(1) << 24 | byte(0) << 16 | byte(3) << 8 | byte(2);
      if ((word & 0x7f800000u) == 0)
        return 0;  // a zero exponent is zero (or a reserved operand)
    } else {
      std::memcpy(&word, at, sizeof(word));
      if (swap)
        word = __builtin_bswap32(word);
    }
    float value = 0;
    std::memcpy(&value, &word, sizeof(value));
    // The same bits read as IEEE give four times the VAX value: its exponent
    // bias is 128 and its mantissa 0.1f rather than 1.f.
    return vax ? value / 4 : value;
  }
};

// Reflection records mapped into memory for as long as it lives, so that the
// check reads them without copying; empty when they cannot be mapped.
class MappedRecords {
 public:
  MappedRecords(const std::string& path, std::size_t offset, std::size_t length) {
    const int file = open(path.c_str(), O_RDONLY);
    if (file < 0)
      return;
    // A mapping starts on a page.
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    skip_ = offset % page;
    length_ = skip_ + length;
    // The scan reads every page, which one populating call maps for less than
    // a fault every few pages costs.
    void* start = mmap(nullptr, length_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, file,
                       static_cast<off_t>(offset - skip_));
    close(file);
    if (start == MAP_FAILED)
      return;
    start_ = static_cast<const char*>(start);
  }
  ~MappedRecords() {
    if (start_ != nullptr)
      munmap(const_cast<char*>(start_), length_);
  }
  MappedRecords(const MappedRecords&) = delete;
  MappedRecords& operator=(const MappedRecords&) = delete;

  const char* start() const { return start_ == nullptr ? nullptr : start_ + skip_; }

 private:
  const char* start_ = nullptr;
  std::size_t skip_ = 0, length_ = 0;
};

// Hands the reflection records to `use`, one RecordBlock at a time, in the
// number format the machine stamp names.
template <class Use>
void read_reflection_records(const std::string& path, const std::string& source,
                             const HeaderSummary& header, Use use) {
  constexpr int kVax = 2;
  const std::size_t row_bytes = 4 * static_cast<std::size_t>(header.ncol);
  const bool vax = header.float_format == kVax;
  const bool swap = !vax && stamp_is_big_endian(header.float_format) != host_is_big_endian();
  // About a MiB at a time, mapped or read: the whole file's pages at once would
  // count against the process as much as the data read after the check.
  const long block_rows = std::min(
      header.nref, static_cast<long>(std::max<std::size_t>(1, (1 << 20) / row_bytes)));
  const auto offset_of = [&](long row) {
    return kFileHeaderLength + static_cast<std::size_t>(row) * row_bytes;
  };
  long first = 0;
  for (; first < header.nref; first += block_rows) {
    const long rows = std::min(block_rows, header.nref - first);
    const MappedRecords mapped(source, offset_of(first),
                               static_cast<std::size_t>(rows) * row_bytes);
    if (mapped.start() == nullptr)
      break;
    use(RecordBlock{first + 1, mapped.start(), row_bytes, rows, swap, vax});
  }
  if (first >= header.nref)
    return;
  std::ifstream file(source, std::ios::binary);
  file.seekg(static_cast<std::streamoff>(offset_of(first)));
  std::vector<char> block(static_cast<std::size_t>(block_rows) * row_bytes);
  for (; first < header.nref; first += block_rows) {
    const long rows = std::min(block_rows, header.nref - first);
    file.read(block.data(),
              static_cast<std::streamsize>(rows) * static_cast<std::streamsize>(row_bytes));
    if (!file)
      refuse(path, "damaged MTZ file: the reflection records cannot be read");
    use(RecordBlock{first + 1, block.data(), row_bytes, rows, swap, vax});
  }
}

// Clipper aborts on an index that is no finite whole number and drops without a
// word every reflection beyond the header's resolution limit.
void check_reflection(const std::string& path, const HeaderSummary& header,
                      const ReciprocalMetric& metric, long record, const float hkl[3]) {
  for (std::size_t i = 0; i < 3; ++i)
    if (!std::isfinite(hkl[i]) || hkl[i] != std::round(hkl[i]))
      refuse(path, "damaged MTZ reflection record " + std::to_string(record) +
                       ": Miller index " + printable(header.columns[i].label) + " is " +
                       number_text(hkl[i]) + ", not a whole number");
  const double s2 = metric.inverse_d_squared(hkl[0], hkl[1], hkl[2]);
  if (s2 > header.resolution_high * kResolutionTolerance)
    refuse(path, "damaged MTZ reflection record " + std::to_string(record) + ": reflection " +
                     number_text(hkl[0]) + " " + number_text(hkl[1]) + " " +
                     number_text(hkl[2]) + " at " + number_text(1 / std::sqrt(s2)) +
                     " A lies beyond the resolution limit " +
                     number_text(1 / std::sqrt(header.resolution_high)) + " A");
}

}  // namespace

void check_reflections(const std::string& path, const std::string& source,
                       const HeaderSummary& header, const ReciprocalMetric& metric) {
  const float limit =
      static_cast<float>(header.resolution_high * kResolutionTolerance * 0.99);
  const std::array<float, 6> m = metric.coefficients();
  constexpr float kAllWhole = 16777216;  // 2^24: from here on every float is whole
  const auto whole = [](float x) {
    return std::fabs(x) < kAllWhole ? x == static_cast<float>(static_cast<int>(x))
                                    : std::isfinite(x);
  };
  const auto scan = [&](const RecordBlock& block, long first_row, auto index) {
    for (long r = first_row; r < block.rows; ++r) {
      const float h = index(r, 0), k = index(r, 1), l = index(r, 2);
      const float s2 =
          h * (h * m[0] + k * m[3] + l * m[4]) + k * (k * m[1] + l * m[5]) + l * l * m[2];
      if (!(s2 <= limit) || !whole(h) || !whole(k) || !whole(l)) {
        const float hkl[3] = {h, k, l};
        check_reflection(path, header, metric, block.first + r, hkl);
      }
    }
  };
  read_reflection_records(path, source, header, [&](const RecordBlock& block) {
    if (block.vax || block.swap) {
      scan(block, 0, [&block](long row, std::size_t i) { return block.index(row, i); });
      return;
    }
    // Nearly every file is in the machine's own format: its words are read as
    // they lie.
    const auto native = [&block](long row, std::size_t i) {
      float value;
      std::memcpy(&value, block.data + static_cast<std::size_t>(row) * block.stride + 4 * i,
                  sizeof(value));
      return value;
    };
    long done = 0;
#if defined(__SSE2__)
    // Four rows at a time, the same single-precision operations in the same
    // order, so that a group passes exactly when each of its rows would; a
    // group that does not goes through the scan above. The conversion to int
    // gives INT_MIN for NaN and for values beyond int, flagging them as not
    // whole, and the scan then decides on them as before.
    const __m128 m0 = _mm_set1_ps(m[0]), m1 = _mm_set1_ps(m[1]), m2 = _mm_set1_ps(m[2]),
                 m3 = _mm_set1_ps(m[3]), m4 = _mm_set1_ps(m[4]), m5 = _mm_set1_ps(m[5]),
                 bound = _mm_set1_ps(limit);
    const auto not_whole = [](__m128 x) {
      return _mm_cmpneq_ps(x, _mm_cvtepi32_ps(_mm_cvttps_epi32(x)));
    };
    for (; done + 4 <= block.rows; done += 4) {
      float values[3][4];
      for (int j = 0; j < 4; ++j)
        for (std::size_t i = 0; i < 3; ++i)
          values[i][j] = native(done + j, i);
      const __m128 h = _mm_loadu_ps(values[0]), k = _mm_loadu_ps(values[1]),
                   l = _mm_loadu_ps(values[2]);
      const __m128 hterm = _mm_mul_ps(
          h, _mm_add_ps(_mm_add_ps(_mm_mul_ps(h, m0), _mm_mul_ps(k, m3)), _mm_mul_ps(l, m4)));
      const __m128 kterm = _mm_mul_ps(k, _mm_add_ps(_mm_mul_ps(k, m1), _mm_mul_ps(l, m5)));
      const __m128 s2 =
          _mm_add_ps(_mm_add_ps(hterm, kterm), _mm_mul_ps(_mm_mul_ps(l, l), m2));
      const __m128 flagged = _mm_or_ps(_mm_or_ps(_mm_cmpnle_ps(s2, bound), not_whole(h)),
                                       _mm_or_ps(not_whole(k), not_whole(l)));
      if (_mm_movemask_ps(flagged) != 0)
        break;
    }
#endif
    scan(block, done, native);
  });
}

}  // namespace mtz_check
}  // namespace hoarscan
