// XDS text files read line by line through zlib, which reads plain files as
// they are, so gzipped and plain input share one bounded reader.
#include "reflections/xds_file.h"

#include <sys/stat.h>  // for stat, to tell a regular file

#include <cctype>    // for std::isspace
#include <charconv>  // for std::from_chars, locale-independent
#include <cmath>     // for std::isfinite
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>  // for std::pair
#include <vector>

#include <zlib.h>

#include <gemmi/atof.hpp>  // for fast_from_chars

#include "util/allocation_failure.h"

namespace hoarscan {

namespace {

// Reads a text reflection file as a header followed by a stream of records. GzLines owns the zlib
// handle and one buffer, and hands out lines as spans into it. XdsFile::read settles the kind from
// the first line, learns from the header where each item stands, then parses each data line in one
// scan. A line that fails the scan is split and checked item by item, so that the error can name
// the fault. Both constructors go through read and differ in where a record goes, while
// looks_like_xds_file stands apart and tests a single byte.
constexpr float kNoFrame = std::numeric_limits<float>::quiet_NaN();
// Miller indices beyond this belong to no diffraction experiment; they would
// only make the symmetry arithmetic overflow.
constexpr int kMaxIndex = 10000;

// Lines handed out as spans into a buffer refilled a block at a time: each
// byte is looked at once for the end of its line and once when split, never
// copied out line by line.
class GzLines {
 public:
  using Span = std::pair<const char*, const char*>;

  // The destructor does not run when a constructor throws, so each throw here has to come while
  // there is no open handle.
  GzLines(const std::string& path, std::uint64_t limit)
      : path_(path), limit_(limit), buffer_(kBlock) {
    // Opening a FIFO would wait for a writer for ever.
    struct stat status;
    // A path that stat cannot look up falls through to gzopen, which then reports it as one that
    // cannot be opened.
    if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
      throw std::runtime_error(path + (S_ISDIR(status.st_mode)
                                           ? ": not a reflection file (a directory)"
                                           : ": not a reflection file (not a regular file)"));
    file_ = gzopen(path.c_str(), "rb");
    if (file_ == nullptr)
      throw std::runtime_error(path + ": cannot be opened");
    // zlib accepts a new buffer size only before the first read, so this has to stay ahead of any
    // refill().
    gzbuffer(file_, 1 << 17);
  }
  ~GzLines() { gzclose(file_); }
  GzLines(const GzLines&) = delete;
  GzLines& operator=(const GzLines&) = delete;

  // The next line without its end, valid until the next call; false at the
  // end of the file.
  bool next(Span& line) {
    // Each pass hands out a line, ends, throws, or refills and looks again. A line cut by the end
    // of the block is searched afresh from its start once refill() has moved it to the front.
    for (;;) {
      const char* begin = buffer_.data() + start_;
      const char* filled = buffer_.data() + filled_;
      const auto* newline =
          static_cast<const char*>(std::memchr(begin, '\n', filled - begin));
      // Without a newline the rest counts as a line only after the file has ended, so a last line
      // lacking its line end is still delivered.
      if (newline != nullptr || (at_end_ && begin < filled)) {
        const char* end = newline != nullptr ? newline : filled;
        // take() moves offsets and not bytes, so begin and end stay good until the next refill().
        // The carriage return is dropped after counting: "ab\r\n" counts as 4 bytes and yields
        // "ab".
        take(begin, end, newline != nullptr);
        line = {begin, end > begin && end[-1] == '\r' ? end - 1 : end};
        return true;
      }
      // Refusing a long part line here also keeps room for refill(): at most 1024 of the buffer's
      // 262144 bytes are carried over. With a full buffer gzread would be asked for 0 bytes,
      // return 0 and look like the end of the file.
      if (static_cast<std::size_t>(filled - begin) > XdsFile::kMaxLineLength)
        throw too_long(number_ + 1);
      if (at_end_)
        return false;
      refill();
    }
  }
  bool next(std::string& line) {
    Span span;
    if (!next(span))
      return false;
    line.assign(span.first, span.second);
    return true;
  }
  unsigned long number() const { return number_; }

 private:
  static constexpr std::size_t kBlock = 1 << 18;  // well past a line's length

  std::runtime_error too_long(unsigned long number) const {
    return std::runtime_error(path_ + ": line " + std::to_string(number) +
                              " is longer than " + std::to_string(XdsFile::kMaxLineLength) +
                              " characters; no XDS file");
  }

  // Counts a line handed out; the cap on inflated bytes counts what was read
  // up to it, so a file that ends its data in time passes whatever follows.
  void take(const char* begin, const char* end, bool ended) {
    ++number_;
    if (static_cast<std::size_t>(end - begin) > XdsFile::kMaxLineLength)
      throw too_long(number_);
    const std::size_t length = static_cast<std::size_t>(end - begin) + (ended ? 1 : 0);
    start_ += length;
    read_ += length;
    // gzdirect gives 0 when zlib is inflating, so a plain file passes whatever its size.
    if (limit_ > 0 && read_ > limit_ && gzdirect(file_) == 0)
      throw std::runtime_error(path_ + ": inflates to more than " + size_text(limit_) +
                               ", the limit for compressed input set by --max-uncompressed "
                               "(a decompression bomb?)");
  }

  void refill() {
    // The unfinished line moves to the front. The two areas may overlap, which memmove allows and
    // memcpy does not.
    std::memmove(buffer_.data(), buffer_.data() + start_, filled_ - start_);
    filled_ -= start_;
    start_ = 0;
    const int got = gzread(file_, buffer_.data() + filled_,
                           static_cast<unsigned>(buffer_.size() - filled_));
    // A return of 0 can be the true end or a gzip stream cut short. zlib tells the second only
    // through gzerror, so the error state is asked before at_end_ is set.
    if (got <= 0) {
      int error = Z_OK;
      const char* reason = gzerror(file_, &error);
      if (error == Z_MEM_ERROR)
        fail_allocation();  // memory, not the data, ran short
      if (got < 0 || (error != Z_OK && error != Z_STREAM_END))
        throw std::runtime_error(path_ + ": damaged gzip data: " + gzip_reason(reason));
      at_end_ = true;
      return;
    }
    filled_ += static_cast<std::size_t>(got);
  }

  std::string path_;
  std::uint64_t limit_;
  std::uint64_t read_ = 0;
  gzFile file_ = nullptr;
  std::vector<char> buffer_;
  std::size_t start_ = 0, filled_ = 0;
  bool at_end_ = false;
  unsigned long number_ = 0;
};

// compare() clamps the count to the text's length, so a line shorter than start compares unequal
// and does not throw.
bool starts_with(const std::string& text, const char* start) {
  return text.compare(0, std::strlen(start), start) == 0;
}

const char* skip_blanks(const char* p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t'))
    ++p;
  return p;
}

// Whitespace-separated items of a data line.
struct Items {
  std::vector<std::pair<const char*, const char*>> spans;
  void split(const std::string& line) { split(line.data(), line.data() + line.size()); }
  // The spans point into the caller's text, which has to outlive them. clear() keeps the storage,
  // so splitting line after line seldom allocates.
  void split(const char* p, const char* end) {
    spans.clear();
    while ((p = skip_blanks(p, end)) < end) {
      const char* start = p;
      while (p < end && *p != ' ' && *p != '\t')
        ++p;
      spans.emplace_back(start, p);
    }
  }
};

// gemmi's parser: the standard library's from_chars takes a third of the
// whole read of a large file.
bool parse_number(const std::pair<const char*, const char*>& span, double& value) {
  const auto result = gemmi::fast_from_chars(span.first, span.second, value);
  // The whole span has to be used up: "1.5x" fails although 1.5 parses. By then value has been
  // written, so callers must not use it after a false.
  return result.ec == std::errc() && result.ptr == span.second && std::isfinite(value);
}

bool parse_index(const std::pair<const char*, const char*>& span, int& value) {
  // std::from_chars takes no leading plus sign, so "+5" fails, and "12.0" stops at the point and
  // fails the end test. A number too large for int comes back as an error, not as a wrapped value.
  const auto result = std::from_chars(span.first, span.second, value);
  return result.ec == std::errc() && result.ptr == span.second && value >= -kMaxIndex &&
         value <= kMaxIndex;
}

// The value after "KEY=" in a header line, up to the next blank.
std::string header_value(const std::string& line, const char* key) {
  // The first occurrence in the line counts. A missing key gives an empty string, which read()
  // takes for neither TRUE nor FALSE.
  const std::size_t at = line.find(key);
  if (at == std::string::npos)
    return "";
  const char* p = line.data() + at + std::strlen(key);
  const char* end = line.data() + line.size();
  p = skip_blanks(p, end);
  const char* start = p;
  while (p < end && *p != ' ')
    ++p;
  return std::string(start, p);
}

}  // namespace

XdsFile::XdsFile(const std::string& path, unsigned long max_observations,
                 std::uint64_t max_uncompressed) {
  read(
      path, [this](const XdsRecord& record) { records.push_back(record); }, max_observations,
      max_uncompressed);
}

XdsFile::XdsFile(const std::string& path, const std::function<void(const XdsRecord&)>& take,
                 unsigned long max_observations, std::uint64_t max_uncompressed) {
  read(path, take, max_observations, max_uncompressed);
}

// A normal return means that !END_OF_DATA was met; any other end is an exception. Records already
// passed to take by then stay with the callback.
void XdsFile::read(const std::string& path, const std::function<void(const XdsRecord&)>& take,
                   unsigned long max_observations, std::uint64_t max_uncompressed) {
  GzLines lines(path, max_uncompressed);
  std::string line;
  if (!lines.next(line) || line.empty() || line[0] != '!')
    throw std::runtime_error(path + ": not an XDS file (no '!' header line first)");
  if (starts_with(line, "!FORMAT=XDS_ASCII")) {
    const std::string merge = header_value(line, "MERGE=");
    // The kind fixes how many items a record needs and whether a frame coordinate is expected, so
    // a missing MERGE= is refused and no default assumed.
    if (merge != "FALSE" && merge != "TRUE")
      throw std::runtime_error(path + ": XDS_ASCII header without MERGE=TRUE or MERGE=FALSE");
    kind = merge == "TRUE" ? XdsKind::kMergedAscii : XdsKind::kUnmergedAscii;
    friedel_pairs_apart = header_value(line, "FRIEDEL'S_LAW=") == "FALSE";
  } else if (starts_with(line, "!OUTPUT_FILE=INTEGRATE.HKL")) {
    kind = XdsKind::kIntegrate;
  } else {
    throw std::runtime_error(path +
                             ": not an XDS file (neither !FORMAT=XDS_ASCII nor "
                             "!OUTPUT_FILE=INTEGRATE.HKL on its first line)");
  }
  // This builds the exception and leaves the throw to the caller. lines is held by reference, so
  // the number is that of the line last handed out at the time of the call.
  const auto fail = [&](const std::string& what) {
    return std::runtime_error(path + ": line " + std::to_string(lines.number()) + ": " +
                              what);
  };

  // Positions (from 0) of the items read; INTEGRATE.HKL lists its items in a
  // fixed order, XDS_ASCII names each.
  int items = 0, item_h = 0, item_k = 1, item_l = 2, item_i = 3, item_sigma = 4,
      item_zd = kind == XdsKind::kMergedAscii ? -1 : 7;
  bool cell_seen = false;
  bool header_ended = false;
  // Header lines may come in any order, so whether the needed ones were present, and whether the
  // positions fit the item count, is checked after the loop.
  for (unsigned long header_lines = 1; !header_ended; ++header_lines) {
    if (header_lines > kMaxHeaderLines)
      throw fail("more than " + std::to_string(kMaxHeaderLines) + " header lines");
    if (!lines.next(line))
      throw std::runtime_error(path + ": the file ends inside its header");
    if (line.empty() || line[0] != '!')
      throw fail("a data record before !END_OF_HEADER");
    const char* end = line.data() + line.size();
    if (starts_with(line, "!END_OF_HEADER")) {
      header_ended = true;
    } else if (starts_with(line, "!SPACE_GROUP_NUMBER=")) {
      // 20 is the length of the key matched above, as are 21, 18 and 37 in the branches below; a
      // key and its offset have to change together.
      const char* p = skip_blanks(line.data() + 20, end);
      const auto result = std::from_chars(p, end, space_group_number);
      if (result.ec != std::errc() || space_group_number < 1 || space_group_number > 230)
        throw fail("no space group number from 1 to 230");
    } else if (starts_with(line, "!UNIT_CELL_CONSTANTS=")) {
      const std::string rest = line.substr(21);
      Items values;
      values.split(rest);
      // A wrong count makes sound false before the loop starts, so spans is never indexed past its
      // end.
      bool sound = values.spans.size() == 6;
      for (std::size_t i = 0; sound && i < 6; ++i)
        sound = parse_number(values.spans[i], cell[i]) && cell[i] > 0;
      if (!sound)
        throw fail("UNIT_CELL_CONSTANTS= needs six positive numbers");
      cell_seen = true;
    } else if (starts_with(line, "!X-RAY_WAVELENGTH=")) {
      const std::string rest = line.substr(18);
      Items values;
      values.split(rest);
      // Unlike the cell, the wavelength is optional. The reset is needed because parse_number may
      // have stored a value before turning it down.
      if (values.spans.empty() || !parse_number(values.spans[0], wavelength))
        wavelength = 0;
    } else if (starts_with(line, "!NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=")) {
      const char* p = skip_blanks(line.data() + 37, end);
      const auto result = std::from_chars(p, end, items);
      // Five covers the indices, intensity and sigma; eight reaches position 7, the default place
      // of the frame coordinate.
      const int least = kind == XdsKind::kMergedAscii ? 5 : 8;
      if (result.ec != std::errc() || items < least || items > 100)
        throw fail("NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD= needs a count from " +
                   std::to_string(least) + " to 100");
    } else if (starts_with(line, "!ITEM_")) {
      const std::size_t equals = line.find('=');
      int position = 0;
      // Without a '=' p equals end, from_chars finds no digits and the throw below follows, so
      // substr() never works with npos.
      const char* p = equals == std::string::npos ? end : line.data() + equals + 1;
      const auto result = std::from_chars(p, end, position);
      if (result.ec != std::errc() || position < 1 || position > 100)
        throw fail("an item without its position");
      // Header positions count from 1: "!ITEM_SIGMA(IOBS)=5" puts 4 into item_sigma. Items of
      // other names need a valid position too, but it is then dropped.
      const std::string name = line.substr(6, equals - 6);
      int* slot = name == "H"             ? &item_h
                  : name == "K"           ? &item_k
                  : name == "L"           ? &item_l
                  : name == "IOBS"        ? &item_i
                  : name == "SIGMA(IOBS)" ? &item_sigma
                  : name == "ZD"          ? &item_zd
                                          : nullptr;
      if (slot != nullptr)
        *slot = position - 1;
    }
  }
  if (space_group_number == 0)
    throw std::runtime_error(path + ": no !SPACE_GROUP_NUMBER= in the header");
  if (!cell_seen)
    throw std::runtime_error(path + ": no !UNIT_CELL_CONSTANTS= in the header");
  if (items == 0)
    throw std::runtime_error(path +
                             ": no !NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD= in the header");
  // Later indexing by position rests on this test. In a merged file item_zd stays -1 unless the
  // header names ZD, and -1 passes.
  for (const int position : {item_h, item_k, item_l, item_i, item_sigma, item_zd})
    if (position >= items)
      throw std::runtime_error(path + ": an item lies past the header's item count");

  Items fields;
  std::vector<double> values(static_cast<std::size_t>(items));
  // Marks the items parsed as integers. If H and IOBS were both given position 1, the second loop
  // would clear the mark so that values holds the intensity; indices_apart is then false and each
  // record takes the splitting path, which reads the item both ways.
  std::vector<char> is_index(static_cast<std::size_t>(items), 0);
  for (const int position : {item_h, item_k, item_l})
    is_index[static_cast<std::size_t>(position)] = 1;
  for (const int position : {item_i, item_sigma, item_zd})  // a header may name one twice
    if (position >= 0)
      is_index[static_cast<std::size_t>(position)] = 0;
  // Each item parsed where it lies, in one scan of the line; a record that
  // does not pass so is read again below, by the checks that name its fault.
  const bool indices_apart = is_index[static_cast<std::size_t>(item_h)] &&
                             is_index[static_cast<std::size_t>(item_k)] &&
                             is_index[static_cast<std::size_t>(item_l)];
  std::vector<int> index_values(static_cast<std::size_t>(items));
  // Too few items end at p == end, and too many leave text after the loop; both give false.
  const auto read_in_one_scan = [&](const char* p, const char* end) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      p = skip_blanks(p, end);
      // fast_from_chars would pass over other white space, joining two items
      if (p == end || std::isspace(static_cast<unsigned char>(*p)))
        return false;
      if (is_index[i]) {
        const auto result = std::from_chars(p, end, index_values[i]);
        if (result.ec != std::errc() || index_values[i] < -kMaxIndex ||
            index_values[i] > kMaxIndex)
          return false;
        p = result.ptr;
      } else {
        const auto result = gemmi::fast_from_chars(p, end, values[i]);
        if (result.ec != std::errc() || !std::isfinite(values[i]))
          return false;
        p = result.ptr;
      }
      // An index written as 12.5 stops at the point and is caught here, so ".5" is not taken for
      // the next item.
      if (p < end && *p != ' ' && *p != '\t')
        return false;
    }
    return skip_blanks(p, end) == end;
  };
  GzLines::Span data_line;
  while (lines.next(data_line)) {
    const std::size_t length = static_cast<std::size_t>(data_line.second - data_line.first);
    if (length > 0 && data_line.first[0] == '!') {
      // The only normal way out; what follows the marker is not read. The length test keeps memcmp
      // within the line.
      if (length >= 12 && std::memcmp(data_line.first, "!END_OF_DATA", 12) == 0)
        return;
      continue;
    }
    if (indices_apart && read_in_one_scan(data_line.first, data_line.second)) {
      // Tested before the record is passed on: with a limit of 3, three records are taken and the
      // fourth throws.
      if (record_count >= max_observations)
        throw std::runtime_error(path + ": more than " + std::to_string(max_observations) +
                                 " observations");
      XdsRecord record;
      record.h = index_values[static_cast<std::size_t>(item_h)];
      record.k = index_values[static_cast<std::size_t>(item_k)];
      record.l = index_values[static_cast<std::size_t>(item_l)];
      record.intensity = values[static_cast<std::size_t>(item_i)];
      record.sigma = values[static_cast<std::size_t>(item_sigma)];
      // The sign has to be tested before the cast, which would turn -1 into a huge index.
      record.zd = item_zd >= 0 ? static_cast<float>(values[static_cast<std::size_t>(item_zd)])
                               : kNoFrame;
      take(record);
      ++record_count;
      continue;
    }
    // Blank lines also end up here, since the scan finds no first item in them; they give no spans
    // and are skipped.
    fields.split(data_line.first, data_line.second);
    if (fields.spans.empty())
      continue;
    if (fields.spans.size() != static_cast<std::size_t>(items))
      throw fail(std::to_string(fields.spans.size()) + " items where the header says " +
                 std::to_string(items));
    if (record_count >= max_observations)
      throw std::runtime_error(path + ": more than " + std::to_string(max_observations) +
                               " observations");
    XdsRecord record;
    if (!parse_index(fields.spans[item_h], record.h) ||
        !parse_index(fields.spans[item_k], record.k) ||
        !parse_index(fields.spans[item_l], record.l))
      throw fail("a Miller index that is no integer within +-" + std::to_string(kMaxIndex));
    // Items that no field of the record uses are checked as well, the same rule as in the one-scan
    // path.
    for (std::size_t i = 0; i < fields.spans.size(); ++i)
      // An index that passed above is a finite number already.
      if (!is_index[i] && !parse_number(fields.spans[i], values[i]))
        throw fail("an item that is no finite number: \"" +
                   std::string(fields.spans[i].first, fields.spans[i].second) + "\"");
    record.intensity = values[item_i];
    record.sigma = values[item_sigma];
    record.zd = item_zd >= 0 ? static_cast<float>(values[item_zd]) : kNoFrame;
    take(record);
    ++record_count;
  }
  // Plain text carries no checksum, so the missing marker is what shows a file cut at the end of a
  // line.
  throw std::runtime_error(path + ": the file ends before !END_OF_DATA (cut short?)");
}

const char* XdsFile::FormatName() const {
  return kind == XdsKind::kIntegrate ? "INTEGRATE.HKL" : "XDS_ASCII";
}

bool looks_like_xds_file(const std::string& path) {
  struct stat status;
  // Anything but a regular file is turned away before gzopen, which could block on a FIFO.
  if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    return false;
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr)
    return false;
  // For an empty or unreadable file gzgetc gives -1, which is not '!'. For gzipped input this is
  // the first inflated byte.
  const int first = gzgetc(file);
  gzclose(file);
  return first == '!';
}

}  // namespace hoarscan
