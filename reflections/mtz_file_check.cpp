// Pre-check of an MTZ file, on its raw bytes: the layout (stamp, header location,
// the header records and the file's size), so that the CCP4 library beneath
// Clipper's reader only ever parses a header whose layout is sound; then what the
// header says (cells, symmetry operators, resolution) and the names it holds, as
// the library's parser and Clipper's column paths read them; then the Miller
// indices of the reflection records. The library's own header reading would cost
// more than the check may (it takes about a millisecond even for a small header),
// and it prints, which the check must not.
#include "reflections/mtz_file_check.h"

#include <fcntl.h>     // for open
#include <sys/mman.h>  // for mmap
#include <sys/stat.h>  // for stat, to tell a regular file
#include <unistd.h>    // for close

#include <algorithm>
#include <array>
#include <charconv>  // for std::from_chars
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>   // for std::snprintf
#include <cstdlib>  // for std::strtol
#include <cstring>  // for std::memcpy, std::strncmp
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>  // for the index scan, four rows at a time
#endif

#include <clipper/clipper.h>
#include <clipper/core/spacegroup_data.h>  // for the Laue groups Clipper has an ASU for
#include <ccp4/cmtzlib.h>
#include <ccp4/mtzdata.h>

#include "util/text_utils.h"  // for classic_stream

namespace hoarscan {

namespace {

constexpr std::size_t kRecordLength = MTZRECORDLENGTH;
// Stamp, header location and machine stamp; the reflection records follow.
constexpr std::size_t kFileHeaderLength = 4 * SIZE1;
constexpr long kMaxSymops = 192;         // the library's table of operators
constexpr long kMaxColumns = MCOLUMNS;
constexpr long kMaxDatasets = MSETS;
constexpr long kMaxCrystals = MXTALS;
constexpr int kTranslationGrid = 24;     // operator translations in 24ths
constexpr const char* kBaseName = "HKL_base";  // the base dataset of the library
// Clipper generates the reflection list out to the header's resolution limit
// (ten million take it about two seconds and 350 MB). Far more than the file
// holds means a damaged limit, and the list would take all the memory or hours.
constexpr double kMaxGeneratedPerReflection = 10;
constexpr double kMinGeneratedAllowed = 1e7;
// Reflections may lie slightly beyond the limit where the crystals' cells differ.
constexpr double kResolutionTolerance = 1.02;

[[noreturn]] void refuse(const std::string& path, const std::string& what) {
  throw std::runtime_error(path + ": " + what);
}

std::string number_text(double value) {
  std::ostringstream text = classic_stream();
  text << value;
  return text.str();
}

// A record as it may appear in a message: trailing blanks dropped, bytes that
// are no printable characters shown as '?'.
std::string printable(const std::string& record) {
  std::string text = record.substr(0, record.find_last_not_of(' ') + 1);
  for (char& c : text)
    if (c < ' ' || c > '~')
      c = '?';
  return text;
}

bool parse_int(const std::string& token, long& value) {
  if (token.empty())
    return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtol(token.c_str(), &end, 10);
  return errno == 0 && *end == '\0' && value >= INT32_MIN && value <= INT32_MAX;
}

// std::from_chars reads the same whatever the C locale, where strtod would stop
// at the '.' under one with decimal commas; it takes no leading '+', and leaves
// a value beyond double precision to the caller, which gets infinity or zero
// as from strtod.
bool parse_number(const std::string& token, double& value) {
  const char* first = token.data();
  const char* const last = first + token.size();
  if (first != last && *first == '+')
    ++first;
  if (first == last)
    return false;
  const std::from_chars_result read = std::from_chars(first, last, value);
  if (read.ptr != last)
    return false;
  if (read.ec == std::errc::result_out_of_range) {
    const std::size_t mark = token.find_first_of("eE");
    const bool tiny = mark != std::string::npos && token.compare(mark + 1, 1, "-") == 0;
    const double size = tiny ? 0.0 : HUGE_VAL;
    value = token[0] == '-' ? -size : size;
    return true;
  }
  return read.ec == std::errc();
}

struct Token {
  std::string text;
  std::size_t start;
};

// Fields separated by blanks; a quoted field ('P 1 21 1') is one field,
// without its quotes.
std::vector<Token> split_record(const std::string& record) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < record.size()) {
    if (record[i] == ' ') {
      ++i;
      continue;
    }
    const std::size_t start = i;
    if (record[i] == '\'' || record[i] == '"') {
      const std::size_t close = record.find(record[i], i + 1);
      if (close != std::string::npos) {
        tokens.push_back({record.substr(i + 1, close - i - 1), start});
        i = close + 1;
        continue;
      }
    }
    while (i < record.size() && record[i] != ' ')
      ++i;
    tokens.push_back({record.substr(start, i - start), start});
  }
  return tokens;
}

// The fields of a record as the CCP4 library's parser reads them: a blank, a
// tab, ',' or '=' ends a field, '#' or '!' ends the record, and a field that
// opens with a quote runs to the same quote, which must end it; otherwise the
// parser gives up on the rest of the record.
std::vector<std::string> library_fields(const std::string& record) {
  const auto delimiter = [](char c) { return c == ' ' || c == '\t' || c == ',' || c == '='; };
  std::vector<std::string> fields;
  std::size_t i = 0;
  while (i < record.size()) {
    const char c = record[i];
    if (delimiter(c)) {
      ++i;
    } else if (c == '#' || c == '!') {
      break;
    } else if (c == '\'' || c == '"') {
      const std::size_t close = record.find(c, i + 1);
      if (close == std::string::npos || (close + 1 < record.size() && !delimiter(record[close + 1])))
        break;
      fields.push_back(record.substr(i + 1, close - i - 1));
      i = close + 1;
    } else {
      const std::size_t start = i;
      while (i < record.size() && !delimiter(record[i]) && record[i] != '#' && record[i] != '!')
        ++i;
      fields.push_back(record.substr(start, i - start));
    }
  }
  return fields;
}

bool is_axis(char c) { return std::string("XYZxyz").find(c) != std::string::npos; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An operator as the CCP4 library reads it into a matrix (rotation in [i][0..2],
// translation in [i][3]), read here instead because the library's parser prints
// its failures on standard output, and loops for ever on some malformed text
// ("-X.  Y+1/2, -Z"). It must read as three components of signed terms, each an
// axis, a number (3, 0.5, 1/2) or a number times an axis ("2*X", "2X").
using Matrix = std::array<std::array<double, 4>, 4>;

bool parse_operator_text(const std::string& text, Matrix& matrix) {
  matrix = Matrix{};
  matrix[3][3] = 1;
  const std::size_t n = text.size();
  std::size_t i = 0;
  const auto skip_blanks = [&] {
    while (i < n && text[i] == ' ')
      ++i;
  };
  // The value of the digits read, and how many there were.
  const auto digits = [&](double& value, int& count) {
    value = 0;
    count = 0;
    for (; i < n && is_digit(text[i]); ++i, ++count)
      value = value * 10 + (text[i] - '0');
    return count > 0;
  };
  const auto axis_of = [](char c) { return std::string("XxYyZz").find(c) / 2; };
  for (std::size_t component = 0; component < 3; ++component) {
    std::array<double, 4>& row = matrix[component];
    skip_blanks();
    if (component > 0) {
      if (i == n || text[i] != ',')
        return false;
      ++i;
    }
    for (int terms = 0;; ++terms) {
      skip_blanks();
      double sign = 1;
      if (i < n && (text[i] == '+' || text[i] == '-')) {
        sign = text[i] == '-' ? -1 : 1;
        ++i;
        skip_blanks();
      } else if (terms > 0) {
        break;
      }
      if (i < n && is_axis(text[i])) {
        row[axis_of(text[i])] += sign;
        ++i;
        continue;
      }
      double whole = 0, fraction = 0, denominator = 1;
      int whole_digits = 0, fraction_digits = 0, denominator_digits = 0;
      const bool has_whole = digits(whole, whole_digits);
      const bool has_fraction =
          i < n && text[i] == '.' && (++i, digits(fraction, fraction_digits));
      if (!has_whole && !has_fraction)
        return false;
      if (i < n && text[i] == '/' && (++i, !digits(denominator, denominator_digits)))
        return false;
      if (i < n && text[i] == '*' && (++i, i == n || !is_axis(text[i])))
        return false;
      const double value =
          sign * (whole + fraction / std::pow(10.0, fraction_digits)) / denominator;
      if (i < n && is_axis(text[i]))
        row[axis_of(text[i++])] += value;
      else
        row[3] += value;
    }
  }
  skip_blanks();
  return i == n;
}

bool is_operator_text(const std::string& text) {
  Matrix matrix;
  return parse_operator_text(text, matrix);
}

// What keeps a name in a header record from reading back as written, or "".
// The CCP4 library's parser ends a token at a blank, a tab, ',' or '=', drops
// the rest of the record from a '#' or '!', takes a token that opens with a
// quote for a quoted string (without its quotes, or nothing when unclosed),
// reads a record ending in a lone '-' or '&' on into the next, and warns on
// standard output of a number beyond double precision. Clipper addresses a
// column as /crystal/dataset/label, with the labels of a list in brackets, and
// matches '*' in them to anything (a sigma labelled "*F" reads column F).
std::string name_problem(const std::string& name, bool in_column_path, bool last_field) {
  const auto holds = [](char c, const char* as) {
    return std::string("holds '") + c + "' which " + as;
  };
  if (!name.empty() && (name[0] == '\'' || name[0] == '"'))
    return holds(name[0], "the CCP4 library reads as a quote");
  for (char c : name) {
    if (c == ' ' || c == ',' || c == '=')
      return holds(c, "the CCP4 library reads as a separator");
    if (c == '#' || c == '!')
      return holds(c, "the CCP4 library reads as the start of a comment");
    if (in_column_path && (c == '/' || c == '[' || c == ']'))
      return holds(c, "Clipper reads as part of a column path");
    if (in_column_path && c == '*')
      return holds(c, "Clipper reads as a wildcard in a column path");
  }
  if (last_field && (name == "-" || name == "&"))
    return std::string("is '") + name + "' which the CCP4 library reads as a continuation mark";
  // A number as the parser sees one: digits, perhaps with a point, an exponent.
  std::size_t i = name[0] == '+' || name[0] == '-' ? 1 : 0;
  const std::size_t mark = name.find_first_of("eE");
  const auto digit_at = [&](std::size_t at) { return at < name.size() && is_digit(name[at]); };
  if (mark != std::string::npos && name.find_first_not_of("0123456789.", i) == mark &&
      std::count(name.begin(), name.begin() + static_cast<long>(mark), '.') <= 1 &&
      name.find_first_of("0123456789", i) < mark) {
    i = mark + 1;
    const bool negative = i < name.size() && name[i] == '-';
    if (i < name.size() && (name[i] == '+' || name[i] == '-'))
      ++i;
    if (digit_at(i) && name.find_first_not_of("0123456789", i) == std::string::npos) {
      const std::size_t first = std::min(name.find_first_not_of('0', i), name.size());
      const std::string digits = name.substr(first);
      const long exponent = digits.size() > 4 ? 99999 : digits.empty() ? 0 : std::stol(digits);
      if (negative ? exponent > 307 : exponent > 308)
        return "reads as a number beyond the CCP4 library's range, which it warns of "
               "on standard output";
    }
  }
  return "";
}

// The fields the library reads from each header record it parses. Field codes:
// i whole number, n number, w one word, sN text of at most N characters, rN the
// rest of the record, at most N characters; '?' marks the optional tail.
struct RecordShape {
  const char* keyword;
  const char* fields;
};

constexpr RecordShape kShapes[] = {
    {"NCOL", "i i ? i"},
    {"CELL", "n n n n n n"},
    {"SORT", "i i i i i"},
    {"SYMINF", "i i s1 i ? s20 s10 s1"},
    {"RESO", "n n"},
    {"VALM", "w"},
    {"COLUMN", "s30 s2 n n ? i"},
    {"COLSRC", "s30 s36 ? i"},
    {"COLGRP", "s30 s30 s4 i ? i"},
    {"NDIF", "i"},
    {"PROJECT", "i ? r64"},
    {"CRYSTAL", "i ? r64"},
    {"DATASET", "i ? r64"},
    {"DCELL", "i n n n n n n"},
    {"DWAVEL", "i n"},
};

// Records the library recognises by their first four letters (END by three)
// but whose fields it does not check beyond their count.
constexpr const char* kFreeRecords[] = {"VERS", "TITLE", "SYMM", "BATCH"};

const RecordShape* shape_of(const std::string& keyword) {
  for (const RecordShape& shape : kShapes)
    if (keyword == shape.keyword)
      return &shape;
  return nullptr;
}

// The keyword the library takes a record for, or "" for a record it does not
// know (which it keeps aside unread).
std::string library_keyword(const std::string& record) {
  if (record.compare(0, 3, "END") == 0)
    return "END";
  for (const RecordShape& shape : kShapes)
    if (std::strncmp(record.c_str(), shape.keyword, 4) == 0)
      return shape.keyword;
  for (const char* keyword : kFreeRecords)
    if (std::strncmp(record.c_str(), keyword, 4) == 0)
      return keyword;
  return "";
}

// True when the record's fields (`tokens`, from split_record) have the shape;
// the values of the number fields ('i' and 'n') go to `values`, in order.
bool fields_fit(const std::string& record, const std::vector<Token>& tokens,
                const RecordShape& shape, std::vector<double>& values) {
  std::size_t next = 1;  // tokens[0] is the keyword
  bool optional = false;
  for (const char* code = shape.fields; *code != '\0';) {
    if (*code == ' ') {
      ++code;
      continue;
    }
    const char kind = *code++;
    std::size_t limit = 0;  // of the 's' and 'r' codes
    for (; *code >= '0' && *code <= '9'; ++code)
      limit = limit * 10 + static_cast<std::size_t>(*code - '0');
    if (kind == '?') {
      optional = true;
      continue;
    }
    if (next >= tokens.size())
      return optional;
    const std::string& field = tokens[next].text;
    long whole = 0;
    double number = 0;
    switch (kind) {
      case 'i':
        if (!parse_int(field, whole))
          return false;
        values.push_back(static_cast<double>(whole));
        break;
      case 'n':
        if (!parse_number(field, number))
          return false;
        values.push_back(number);
        break;
      case 's':
        if (field.size() > limit)
          return false;
        break;
      case 'r': {
        const std::size_t start = tokens[next].start;
        const std::size_t last = record.find_last_not_of(' ');
        const std::size_t length =
            last == std::string::npos || last < start ? 0 : last + 1 - start;
        return length <= limit;
      }
      default:  // 'w'
        break;
    }
    ++next;
  }
  return next == tokens.size();
}

struct ColumnRecord {
  std::string label;
  std::string type;
  bool has_dataset = false;
  long dataset = 0;
};

using CellValues = std::array<float, 6>;

struct CellRecord {
  std::string crystal;  // the name of the dataset's crystal, or "" for CELL
  CellValues cell;
};

// What the header records say, as far as the checks need it. Numbers are kept
// as the library keeps them, in single precision.
struct HeaderSummary {
  std::int64_t offset = 0;  // of the header records
  int float_format = 0;     // the machine stamp's number format of real values
  long ncol = 0;
  long nref = 0;
  long nbatch = 0;
  long nsym = 0;
  long spacegroup_number = 0;
  std::vector<std::string> symops;
  std::vector<ColumnRecord> columns;
  std::vector<long> sort_columns;
  std::vector<long> datasets;
  long ndif = -1;
  CellRecord global_cell;
  std::vector<CellRecord> dataset_cells;  // of the datasets, in header order
  float resolution_low = 0;               // 1/d^2, as RESO gives them
  float resolution_high = 0;
};

bool host_is_big_endian() {
  const std::uint32_t one = 1;
  unsigned char first = 0;
  std::memcpy(&first, &one, 1);
  return first == 0;
}

// Whether numbers of the machine stamp's nibble are big-endian: 1 says so, 4 says
// little-endian, and the library takes anything else for the machine's own.
bool stamp_is_big_endian(int nibble) {
  return nibble == 1 || (nibble != 4 && host_is_big_endian());
}

std::uint32_t read_word(const std::string& bytes, std::size_t at, bool big_endian) {
  std::uint32_t word = 0;
  for (int i = 0; i < 4; ++i) {
    const int byte = static_cast<unsigned char>(bytes[at + (big_endian ? i : 3 - i)]);
    word = (word << 8) | static_cast<std::uint32_t>(byte);
  }
  return word;
}

CellValues to_cell(const std::vector<double>& values, std::size_t first) {
  CellValues cell{};
  for (std::size_t i = 0; i < 6; ++i)
    cell[i] = static_cast<float>(values[first + i]);
  return cell;
}

class RawHeader {
 public:
  // `source` names the bytes to read, `path` the file in messages.
  RawHeader(const std::string& path, const std::string& source) : path_(path), source_(source) {}

  // Reads the file header and the header records, and checks their layout.
  HeaderSummary read();

 private:
  void read_header_records(std::ifstream& file, std::uint64_t length);
  void check_record(std::size_t index, const std::string& keyword, HeaderSummary& header);
  void check_fields(const std::string& record, const std::string& keyword,
                    const std::vector<Token>& tokens, HeaderSummary& header);
  void check_names(const std::string& record, const std::string& keyword,
                   const std::vector<Token>& tokens);
  void check_trailer(std::size_t end_index, long batches);
  void check_dataset_order(const std::string& keyword, const std::vector<Token>& tokens);
  [[noreturn]] void refuse_dataset_order(long id);
  void check_datasets(HeaderSummary& header);
  [[noreturn]] void refuse_record(const std::string& keyword, const std::string& record) {
    refuse(path_, "damaged MTZ header: malformed " + keyword + " record \"" +
                      printable(record) + "\"");
  }

  const std::string& path_;
  const std::string& source_;
  std::string block_;                 // from the header location to the end
  std::vector<std::string> records_;  // the header records up to END
  std::map<std::string, int> seen_;
  // Of the PROJECT, CRYSTAL, DATASET sequence being read: records met, its id.
  std::size_t dataset_records_seen_ = 0;
  long dataset_id_ = 0;
  std::string project_name_;
  std::string crystal_name_;
  std::map<long, std::string> crystals_;  // crystal names by dataset id
  std::set<long> datasets_;
  std::vector<long> cell_datasets_;        // of the DCELL records
  std::vector<long> referenced_datasets_;  // by DCELL and DWAVEL records
};

HeaderSummary RawHeader::read() {
  std::ifstream file(source_, std::ios::binary);
  if (!file)
    refuse(path_, "cannot be read");
  file.seekg(0, std::ios::end);
  const std::uint64_t size = static_cast<std::uint64_t>(file.tellg());
  file.seekg(0);
  std::string stamp(kFileHeaderLength, '\0');
  file.read(&stamp[0], static_cast<std::streamsize>(kFileHeaderLength));
  stamp.resize(static_cast<std::size_t>(file.gcount()));
  if (stamp.size() < 12 || stamp.compare(0, 4, "MTZ ") != 0)
    refuse(path_, "not an MTZ file (no MTZ stamp)");

  // The library reads the location in the byte order of the stamp's integers.
  const bool big_endian = stamp_is_big_endian((static_cast<unsigned char>(stamp[9]) >> 4) & 0x0f);
  const std::int32_t location = static_cast<std::int32_t>(read_word(stamp, 4, big_endian));
  HeaderSummary header;
  // Of real numbers the library reads IEEE little- (4) and big-endian (1) and VAX
  // (2), 0 it takes as native; for any other it reads every value as 0.
  header.float_format = (static_cast<unsigned char>(stamp[8]) >> 4) & 0x0f;
  if (header.float_format == 3 || header.float_format > 4) {
    char byte[8];
    std::snprintf(byte, sizeof(byte), "0x%02x", static_cast<unsigned char>(stamp[8]));
    refuse(path_, std::string("damaged MTZ file: the machine stamp names no number format "
                              "the CCP4 library reads (byte 8 is ") + byte + ")");
  }
  const std::int64_t offset = (static_cast<std::int64_t>(location) - 1) * 4;
  header.offset = offset;
  if (offset < static_cast<std::int64_t>(kFileHeaderLength) ||
      offset + static_cast<std::int64_t>(kRecordLength) > static_cast<std::int64_t>(size))
    refuse(path_, "damaged MTZ file: header location " + std::to_string(location) +
                      " (byte " + std::to_string(offset) + ") lies outside the file of " +
                      std::to_string(size) + " bytes (cut short?)");
  file.seekg(offset);
  read_header_records(file, size - static_cast<std::uint64_t>(offset));
  if (records_.front().compare(0, 4, "VERS") != 0)
    refuse(path_, "damaged MTZ file: no VERS record at header location " +
                      std::to_string(location) + " (byte " + std::to_string(offset) + ")");
  // The library refuses other major versions, and leaks what it had read.
  if (records_.front().compare(0, 12, "VERS MTZ:V1.") != 0)
    refuse_record("VERS", records_.front());

  std::size_t end_index = 0;
  for (std::size_t i = 0; i < records_.size() && end_index == 0; ++i) {
    // The library copies names as C strings: a NUL byte cuts one short, and it
    // then reads past its end.
    for (char c : records_[i])
      if ((c >= 0 && c < ' ') || c == 127)
        refuse(path_, "damaged MTZ header: record \"" + printable(records_[i]) +
                          "\" holds a control character");
    const std::string keyword = library_keyword(records_[i]);
    if (keyword != "END")
      check_record(i, keyword, header);
    else if (split_record(records_[i]).size() == 1 && records_[i].compare(0, 4, "END ") == 0)
      end_index = i;
    else
      refuse_record(keyword, records_[i]);
  }
  if (end_index == 0)
    refuse(path_, "damaged MTZ header: the header records end without an END record "
                  "(cut short?)");
  if (dataset_records_seen_ > 0 && dataset_records_seen_ < 3)
    refuse_dataset_order(dataset_id_);
  check_trailer(end_index, header.nbatch);

  for (const char* keyword : {"NCOL", "CELL", "SYMINF", "RESO"})
    if (seen_[keyword] == 0)
      refuse(path_, std::string("damaged MTZ header: no ") + keyword + " record");
  if (header.ncol < 3 || header.ncol > kMaxColumns || header.nref < 0)
    refuse(path_, "damaged MTZ header: NCOL gives " + std::to_string(header.ncol) +
                      " columns and " + std::to_string(header.nref) + " reflections");
  if (static_cast<long>(header.columns.size()) != header.ncol)
    refuse(path_, "damaged MTZ header: NCOL gives " + std::to_string(header.ncol) +
                      " columns but there are " + std::to_string(header.columns.size()) +
                      " COLUMN records");
  for (long column : header.sort_columns)
    if (column < 0 || column > header.ncol)
      refuse(path_, "damaged MTZ header: SORT names column " + std::to_string(column) +
                        " of " + std::to_string(header.ncol));
  if (header.nsym < 1 || header.nsym > kMaxSymops)
    refuse(path_, "damaged MTZ header: SYMINF gives " + std::to_string(header.nsym) +
                      " symmetry operators");
  if (static_cast<long>(header.symops.size()) != header.nsym)
    refuse(path_, "damaged MTZ header: SYMINF gives " + std::to_string(header.nsym) +
                      " symmetry operators but there are " +
                      std::to_string(header.symops.size()) + " SYMM records");
  check_datasets(header);

  const std::uint64_t needed = static_cast<std::uint64_t>(header.ncol) *
                               static_cast<std::uint64_t>(header.nref) * 4;
  const std::uint64_t present = static_cast<std::uint64_t>(offset) - kFileHeaderLength;
  if (needed != present)
    refuse(path_, "damaged MTZ file: " + std::to_string(header.ncol) + " columns of " +
                      std::to_string(header.nref) + " reflections need " +
                      std::to_string(needed) + " bytes of reflection records, the file has " +
                      std::to_string(present));
  // Such a file has no resolution range, and Clipper would generate a list out
  // to a limit of its own until the memory runs out.
  if (header.nref == 0)
    refuse(path_, "MTZ file holds no reflections");
  return header;
}

void RawHeader::read_header_records(std::ifstream& file, std::uint64_t length) {
  block_.assign(static_cast<std::size_t>(length), '\0');
  file.read(&block_[0], static_cast<std::streamsize>(length));
  // Only up to END: the batch headers after it hold binary words.
  for (std::size_t at = 0; at + kRecordLength <= block_.size(); at += kRecordLength) {
    records_.push_back(block_.substr(at, kRecordLength));
    if (records_.back().compare(0, 4, "END ") == 0)
      break;
  }
}

void RawHeader::check_record(std::size_t index, const std::string& keyword,
                             HeaderSummary& header) {
  const std::vector<Token> tokens = split_record(records_[index]);
  if (!keyword.empty())
    check_fields(records_[index], keyword, tokens, header);
  check_dataset_order(keyword, tokens);
}

void RawHeader::check_fields(const std::string& record, const std::string& keyword,
                             const std::vector<Token>& tokens, HeaderSummary& header) {
  if (tokens.empty() || tokens[0].text != keyword)
    refuse_record(keyword, record);
  check_names(record, keyword, tokens);
  // The library's parser reads a record ending in a lone '-' or '&' on into the
  // next, and crashes or loops for ever on what it makes of the two.
  if (keyword != "TITLE" && tokens.size() > 1 &&
      (tokens.back().text == "-" || tokens.back().text == "&"))
    refuse_record(keyword, record);
  ++seen_[keyword];
  // Names were checked above; any other field the parser would read otherwise
  // than as written makes the record one it misreads. The library takes the
  // operators of SYMM records from the raw text.
  if (keyword != "SYMM" && keyword != "TITLE") {
    std::vector<std::string> written;
    for (const Token& token : tokens)
      written.push_back(token.text);
    if (library_fields(record) != written)
      refuse_record(keyword, record);
  }
  if (keyword == "SYMM") {
    const std::string op = record.substr(tokens.size() > 1 ? tokens[1].start : record.size());
    if (!is_operator_text(op))
      refuse_record(keyword, record);
    header.symops.push_back(op);
    return;
  }
  const RecordShape* shape = shape_of(keyword);
  if (shape == nullptr)
    return;
  std::vector<double> values;
  if (!fields_fit(record, tokens, *shape, values))
    refuse_record(keyword, record);
  const bool single = keyword == "NCOL" || keyword == "CELL" || keyword == "SORT" ||
                      keyword == "SYMINF" || keyword == "RESO" || keyword == "VALM" ||
                      keyword == "NDIF";
  if (single && seen_[keyword] > 1)
    refuse(path_, "damaged MTZ header: more than one " + keyword + " record");
  const auto whole = [&](std::size_t i) { return static_cast<long>(values[i]); };

  if (keyword == "NCOL") {
    header.ncol = whole(0);
    header.nref = whole(1);
    header.nbatch = values.size() > 2 ? whole(2) : 0;
  } else if (keyword == "CELL") {
    header.global_cell = {"", to_cell(values, 0)};
  } else if (keyword == "SORT") {
    for (std::size_t i = 0; i < values.size(); ++i)
      header.sort_columns.push_back(whole(i));
  } else if (keyword == "SYMINF") {
    header.nsym = whole(0);
    header.spacegroup_number = whole(2);
  } else if (keyword == "RESO") {
    header.resolution_low = static_cast<float>(values[0]);
    header.resolution_high = static_cast<float>(values[1]);
  } else if (keyword == "COLUMN") {
    ColumnRecord column;
    column.label = tokens[1].text;
    column.type = tokens[2].text;
    column.has_dataset = values.size() == 3;
    column.dataset = column.has_dataset ? whole(2) : 0;
    header.columns.push_back(column);
  }
  // A quote in these makes the library's reading of the record run wild.
  if ((keyword == "COLUMN" || keyword == "COLSRC" || keyword == "COLGRP") &&
      record.find_first_of("'\"") != std::string::npos)
    refuse_record(keyword, record);
  if (keyword == "COLSRC" || keyword == "COLGRP") {
    // The library files these under the dataset of their column and gives up
    // on the whole header when that is not the column's own.
    const ColumnRecord* column = nullptr;
    for (const ColumnRecord& earlier : header.columns)
      if (earlier.label == tokens[1].text)
        column = &earlier;
    const bool has_dataset = values.size() == (keyword == "COLSRC" ? 1u : 2u);
    if (column == nullptr || (has_dataset && whole(values.size() - 1) != column->dataset))
      refuse(path_, "damaged MTZ header: " + keyword + " record \"" + printable(record) +
                        "\" does not match a column of that dataset");
  } else if (keyword == "NDIF") {
    header.ndif = whole(0);
  }
  if (keyword == "PROJECT" || keyword == "CRYSTAL" || keyword == "DATASET") {
    const std::size_t start = tokens.size() > 2 ? tokens[2].start : record.size();
    const std::string name = record.substr(start, record.find_last_not_of(' ') + 1 - start);
    // The library keeps a dataset named HKL_base (by its first word) for the base
    // crystal and project of exactly that name, and crashes when a header puts
    // it elsewhere.
    const bool without_crystal = keyword == "DATASET" && dataset_records_seen_ == 1;
    if (keyword == "DATASET" && name.compare(0, name.find(' '), kBaseName) == 0 &&
        (project_name_ != kBaseName || (!without_crystal && crystal_name_ != kBaseName)))
      refuse(path_, "damaged MTZ header: dataset " + std::to_string(whole(0)) +
                        " is the base dataset HKL_base, but its crystal is \"" +
                        printable(crystal_name_) + "\" of project \"" +
                        printable(project_name_) + "\"");
    if (keyword == "PROJECT")
      project_name_ = name;
    if (keyword == "CRYSTAL") {
      crystal_name_ = name;
      crystals_[whole(0)] = name;
    }
  }
  // Older writers give no CRYSTAL record: the library then files the dataset
  // under a crystal named after its project.
  if (keyword == "DATASET" && dataset_records_seen_ == 1) {
    crystal_name_ = project_name_;
    crystals_[whole(0)] = project_name_;
  }
  if (keyword == "DATASET") {
    const long id = whole(0);
    if (!datasets_.insert(id).second)
      refuse(path_, "damaged MTZ header: dataset " + std::to_string(id) +
                        " is declared twice");
    header.datasets.push_back(id);
  } else if (keyword == "DCELL") {
    referenced_datasets_.push_back(whole(0));
    cell_datasets_.push_back(whole(0));
    header.dataset_cells.push_back({"", to_cell(values, 1)});
  } else if (keyword == "DWAVEL") {
    referenced_datasets_.push_back(whole(0));
  }
}

// Names written by an intact writer that the library or Clipper would misread
// (and crash on, for a column type taken from a piece of a label) are refused
// with what to rename. A name is the blank-separated field, as its writer meant
// it; those of PROJECT, CRYSTAL and DATASET run to the end of the record.
void RawHeader::check_names(const std::string& record, const std::string& keyword,
                            const std::vector<Token>& tokens) {
  constexpr std::size_t kMaxLabel = 30;  // of a column label or group name
  constexpr std::size_t kMaxName = 64;   // of a project, crystal or dataset
  std::string what, noun, name;
  bool in_column_path = true;
  bool last_field = false;
  std::size_t max_length = kMaxLabel;
  if ((keyword == "COLUMN" || keyword == "COLSRC") && tokens.size() > 1) {
    what = "column label";
    noun = "column";
    // Only the labels of the kinds the program reads go into a column path:
    // "M/ISYM" of unmerged files is a label like any other.
    in_column_path = keyword == "COLUMN" && tokens.size() > 2 &&
                     std::string("JQKMF").find(tokens[2].text) != std::string::npos &&
                     tokens[2].text.size() == 1;
    const std::size_t start = tokens[1].start;
    name = record.substr(start, record.find(' ', start) - start);
    // A label holding a blank shows as a record of too many fields; writers put
    // the label in columns 8 to 37 and the type in 39, then the range and the
    // dataset.
    constexpr std::size_t kLabelStart = 7, kTypeStart = 38;
    long dataset = 0;
    const std::size_t n = tokens.size();
    if (keyword == "COLUMN" && n > 6 && start == kLabelStart &&
        tokens[n - 4].start == kTypeStart && tokens[n - 4].text.size() == 1 &&
        parse_int(tokens[n - 1].text, dataset)) {
      const std::string label = record.substr(start, tokens[n - 4].start - start);
      name = label.substr(0, label.find_last_not_of(' ') + 1);
    }
    if (name.find_first_of("'\"") != std::string::npos) {
      // Quotes anywhere in a column record make the library's reading run wild.
      const char quote = name[name.find_first_of("'\"")];
      refuse(path_, what + " \"" + printable(name) + "\" holds '" + quote +
                        "' which the CCP4 library reads as a quote; rename the column");
    }
  } else if (keyword == "COLGRP" && tokens.size() > 1) {
    what = "column group name";
    noun = "column group";
    in_column_path = false;
    const std::size_t start = tokens[1].start;
    name = record.substr(start, record.find(' ', start) - start);
  } else if ((keyword == "PROJECT" || keyword == "CRYSTAL" || keyword == "DATASET") &&
             tokens.size() > 2) {
    noun = keyword == "PROJECT" ? "project" : keyword == "CRYSTAL" ? "crystal" : "dataset";
    what = noun + " name";
    in_column_path = keyword != "PROJECT";
    last_field = true;
    max_length = kMaxName;
    const std::size_t start = tokens[2].start;
    name = record.substr(start, record.find_last_not_of(' ') + 1 - start);
    // Left to the checks of damage: a name running on into a continuation mark,
    // and the base dataset's reserved name on the base dataset, 0.
    const std::string& last = tokens.back().text;
    const bool base = name.compare(0, name.find(' '), kBaseName) == 0;
    if ((tokens.size() > 3 && (last == "-" || last == "&")) ||
        (base && tokens[1].text == "0"))
      return;
    if (base && keyword == "DATASET")
      refuse(path_, "dataset name \"" + printable(name) + "\" is the CCP4 library's name of "
                    "the base dataset; rename the dataset");
    if (base)
      return;
  } else {
    return;
  }
  std::string problem = name_problem(name, in_column_path, last_field);
  if (problem.empty() && name.size() > max_length)
    problem = "is " + std::to_string(name.size()) + " characters long, more than the " +
              std::to_string(max_length) + " the CCP4 library keeps";
  if (!problem.empty())
    refuse(path_, what + " \"" + printable(name) + "\" " + problem + "; rename the " + noun);
}

// The library reads a dataset from a PROJECT, a CRYSTAL and a DATASET record of
// one id, one after the other, and crashes on any other order; the CRYSTAL
// record may be left out, as older writers do.
void RawHeader::check_dataset_order(const std::string& keyword,
                                    const std::vector<Token>& tokens) {
  static const std::vector<std::string> kSequence = {"PROJECT", "CRYSTAL", "DATASET"};
  long id = 0;
  const bool numbered = tokens.size() > 1 && parse_int(tokens[1].text, id);
  const std::size_t next = dataset_records_seen_;
  if (next > 0 && next < kSequence.size()) {
    const bool crystal_left_out = next == 1 && keyword == "DATASET";
    if ((keyword != kSequence[next] && !crystal_left_out) || !numbered || id != dataset_id_)
      refuse_dataset_order(dataset_id_);
    dataset_records_seen_ = crystal_left_out ? kSequence.size() : next + 1;
  } else if (keyword == "PROJECT") {
    dataset_records_seen_ = 1;
    dataset_id_ = numbered ? id : 0;
  } else if (keyword == "CRYSTAL" || keyword == "DATASET") {
    refuse_dataset_order(numbered ? id : 0);
  }
}

void RawHeader::refuse_dataset_order(long id) {
  refuse(path_, "damaged MTZ header: the PROJECT, CRYSTAL and DATASET records of dataset " +
                    std::to_string(id) + " do not follow one another");
}

// After END: the history, the batch headers and MTZENDOFHEADERS, which the
// library reads to without looking for the end of the file. A batch header is a
// BH record, a TITLE record, its binary words and a BHCH record, so that what
// follows it no longer lies on the 80-byte grid.
void RawHeader::check_trailer(std::size_t end_index, long batches) {
  const auto record_at = [&](std::size_t at) {
    return at + kRecordLength <= block_.size() ? block_.substr(at, kRecordLength)
                                               : std::string();
  };
  const auto refuse_at = [&](const std::string& what, std::size_t at) {
    if (record_at(at).empty())
      refuse(path_, "damaged MTZ header: no MTZENDOFHEADERS record after END (cut short?)");
    refuse(path_, "damaged MTZ header: " + what + " \"" + printable(record_at(at)) + "\"");
  };
  std::size_t at = (end_index + 1) * kRecordLength;
  while (true) {
    const std::string record = record_at(at);
    if (record.empty())
      refuse_at("", at);
    if (record.compare(0, 15, "MTZENDOFHEADERS") == 0)
      return;
    const std::vector<Token> tokens = split_record(record);
    if (record.compare(0, 7, "MTZHIST") == 0) {
      long lines = 0;
      if (tokens.size() != 2 || !parse_int(tokens[1].text, lines) || lines < 0)
        refuse_at("malformed MTZHIST record", at);
      // History lines past the end leave no MTZENDOFHEADERS: the file is cut short.
      at += static_cast<std::size_t>(lines + 1) * kRecordLength;
    } else if (record.compare(0, 7, "MTZBATS") == 0) {
      at += kRecordLength;
      for (long batch = 0; batch < batches; ++batch) {
        const std::vector<Token> bh = split_record(record_at(at));
        long words = 0, integers = 0, reals = 0, number = 0;
        if (bh.size() != 5 || bh[0].text != "BH" || !parse_int(bh[1].text, number) ||
            !parse_int(bh[2].text, words) || !parse_int(bh[3].text, integers) ||
            !parse_int(bh[4].text, reals) || words != NBATCHWORDS ||
            integers != NBATCHINTEGERS || reals != NBATCHREALS)
          refuse_at("malformed batch header", at);
        at += 2 * kRecordLength + 4 * static_cast<std::size_t>(words);
        if (record_at(at).compare(0, 4, "BHCH") != 0)
          refuse_at("malformed batch header", at);
        at += kRecordLength;
      }
    } else {
      at += kRecordLength;
    }
  }
}

void RawHeader::check_datasets(HeaderSummary& header) {
  if (header.datasets.size() > static_cast<std::size_t>(kMaxDatasets) ||
      crystals_.size() > static_cast<std::size_t>(kMaxCrystals))
    refuse(path_, "damaged MTZ header: " + std::to_string(header.datasets.size()) +
                      " datasets in " + std::to_string(crystals_.size()) + " crystals");
  if (header.ndif >= 0 && header.ndif != static_cast<long>(header.datasets.size()))
    refuse(path_, "damaged MTZ header: NDIF gives " + std::to_string(header.ndif) +
                      " datasets but there are " + std::to_string(header.datasets.size()) +
                      " DATASET records");
  for (long id : referenced_datasets_)
    if (datasets_.count(id) == 0)
      refuse(path_, "damaged MTZ header: DCELL or DWAVEL names dataset " +
                        std::to_string(id) + ", which is not declared");
  // A dataset without a DCELL record has the header's CELL.
  std::map<long, CellValues> cells;
  for (std::size_t i = 0; i < cell_datasets_.size(); ++i)
    cells[cell_datasets_[i]] = header.dataset_cells[i].cell;
  header.dataset_cells.clear();
  for (long id : header.datasets)
    header.dataset_cells.push_back(
        {crystals_[id], cells.count(id) ? cells[id] : header.global_cell.cell});
  for (const ColumnRecord& column : header.columns) {
    const bool declared = column.has_dataset ? datasets_.count(column.dataset) > 0
                                             : datasets_.empty();
    if (!declared)
      refuse(path_, "damaged MTZ header: column " + printable(column.label) +
                        " belongs to dataset " + std::to_string(column.dataset) +
                        ", which is not declared");
  }
  for (std::size_t i = 0; i < 3; ++i)
    if (header.columns[i].type != "H")
      refuse(path_, "damaged MTZ header: the first three columns are not the Miller "
                    "indices (column " + printable(header.columns[i].label) +
                        " has type " + printable(header.columns[i].type) + ")");
}

// Reciprocal metric of a cell, for 1/d^2 of a reflection.
class ReciprocalMetric {
 public:
  explicit ReciprocalMetric(const CellValues& cell) {
    const double kDegree = std::acos(-1.0) / 180;
    const double a = cell[0], b = cell[1], c = cell[2];
    const double ca = std::cos(cell[3] * kDegree), cb = std::cos(cell[4] * kDegree),
                 cg = std::cos(cell[5] * kDegree);
    const double sa = std::sin(cell[3] * kDegree), sb = std::sin(cell[4] * kDegree),
                 sg = std::sin(cell[5] * kDegree);
    volume_ = a * b * c * std::sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg);
    const double as = b * c * sa / volume_;
    const double bs = a * c * sb / volume_;
    const double cs = a * b * sg / volume_;
    hh_ = as * as;
    kk_ = bs * bs;
    ll_ = cs * cs;
    hk_ = 2 * as * bs * (ca * cb - cg) / (sa * sb);
    hl_ = 2 * as * cs * (ca * cg - cb) / (sa * sg);
    kl_ = 2 * bs * cs * (cb * cg - ca) / (sb * sg);
  }
  double volume() const { return volume_; }
  // hh, kk, ll, hk, hl, kl: 1/d^2 = h h hh + k k kk + l l ll + h k hk + h l hl + k l kl.
  std::array<float, 6> coefficients() const {
    return {float(hh_), float(kk_), float(ll_), float(hk_), float(hl_), float(kl_)};
  }
  double inverse_d_squared(double h, double k, double l) const {
    return h * h * hh_ + k * k * kk_ + l * l * ll_ + h * k * hk_ + h * l * hl_ + k * l * kl_;
  }

 private:
  double volume_, hh_, kk_, ll_, hk_, hl_, kl_;
};

bool cell_is_set(const CellValues& cell) {
  return std::any_of(cell.begin(), cell.end(), [](float value) { return value != 0; });
}

bool cell_is_valid(const CellValues& cell) {
  constexpr double kMaxEdge = 10000;  // A; the largest virus cells are a tenth of it
  for (int i = 0; i < 3; ++i)
    if (!(cell[i] > 0 && cell[i] <= kMaxEdge))
      return false;
  for (int i = 3; i < 6; ++i)
    if (!(cell[i] > 0 && cell[i] < 180))
      return false;
  const ReciprocalMetric metric(cell);
  return std::isfinite(metric.volume()) && metric.volume() > 0;
}

std::string cell_text(const CellValues& cell) {
  std::string text;
  for (std::size_t i = 0; i < 6; ++i)
    text += (i ? " " : "") + number_text(cell[i]);
  return text;
}

// A symmetry operator with its rotation as whole numbers and its translation in
// 24ths, reduced into the unit cell.
struct Operator {
  std::array<int, 9> rotation;
  std::array<int, 3> translation;

  long key() const {
    long code = 0;
    for (int r : rotation)
      code = code * 3 + (r + 1);
    for (int t : translation)
      code = code * kTranslationGrid + t;
    return code;
  }
  Operator then(const Operator& first) const {  // this * first
    Operator product{};
    for (std::size_t i = 0; i < 3; ++i) {
      int t = translation[i];
      for (std::size_t j = 0; j < 3; ++j) {
        int r = 0;
        for (std::size_t k = 0; k < 3; ++k)
          r += rotation[3 * i + k] * first.rotation[3 * k + j];
        product.rotation[3 * i + j] = r;
        t += rotation[3 * i + j] * first.translation[j];
      }
      product.translation[i] = ((t % kTranslationGrid) + kTranslationGrid) % kTranslationGrid;
    }
    return product;
  }
};

// False unless the matrix is a crystallographic operator: rotation entries -1, 0
// or 1 with determinant +-1, translations on the 24ths grid.
bool to_operator(const Matrix& matrix, Operator& op) {
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      const double value = matrix[i][j];
      const double whole = std::round(value);
      if (!(std::fabs(value - whole) < 1e-3 && std::fabs(whole) <= 1))
        return false;
      op.rotation[3 * i + j] = static_cast<int>(whole);
    }
    const double steps = matrix[i][3] * kTranslationGrid;
    if (!(std::fabs(steps - std::round(steps)) < 1e-2 && std::fabs(steps) < 1e6))
      return false;
    const int t = static_cast<int>(std::round(steps)) % kTranslationGrid;
    op.translation[i] = (t + kTranslationGrid) % kTranslationGrid;
  }
  const std::array<int, 9>& r = op.rotation;
  const int determinant = r[0] * (r[4] * r[8] - r[5] * r[7]) -
                          r[1] * (r[3] * r[8] - r[5] * r[6]) +
                          r[2] * (r[3] * r[7] - r[4] * r[6]);
  return determinant == 1 || determinant == -1;
}

// Returns the cell Clipper takes: that of the first dataset whose cell is set,
// else the header's CELL.
CellValues check_cells(const std::string& path, const HeaderSummary& header) {
  if (cell_is_set(header.global_cell.cell) && !cell_is_valid(header.global_cell.cell))
    refuse(path, "damaged MTZ header: the CELL record gives " +
                     cell_text(header.global_cell.cell) + ", which is not a valid cell");
  const CellValues* first = nullptr;
  for (const CellRecord& record : header.dataset_cells) {
    if (!cell_is_set(record.cell))
      continue;
    if (!cell_is_valid(record.cell))
      refuse(path, "damaged MTZ header: crystal " + printable(record.crystal) + " has cell " +
                       cell_text(record.cell) + ", which is not a valid cell");
    if (first == nullptr)
      first = &record.cell;
  }
  if (first == nullptr) {
    if (!cell_is_valid(header.global_cell.cell))
      refuse(path, "damaged MTZ header: the CELL record gives " +
                       cell_text(header.global_cell.cell) + ", which is not a valid cell");
    first = &header.global_cell.cell;
  }
  return *first;
}

void check_symmetry(const std::string& path, const HeaderSummary& header) {
  std::vector<Operator> ops;
  std::unordered_set<long> keys;
  std::vector<Matrix> matrices(header.symops.size());
  std::vector<bool> parsed(header.symops.size());
  for (std::size_t s = 0; s < header.symops.size(); ++s)
    parsed[s] = parse_operator_text(header.symops[s], matrices[s]);
  for (std::size_t s = 0; s < header.symops.size(); ++s) {
    const std::string name = "symmetry operator " + std::to_string(s + 1) + " (" +
                             printable(header.symops[s]) + ")";
    Operator op{};
    if (!parsed[s] || !to_operator(matrices[s], op))
      refuse(path, "damaged MTZ header: " + name + " is not a crystallographic operator");
    if (!keys.insert(op.key()).second)
      refuse(path, "damaged MTZ header: " + name + " repeats an earlier one");
    ops.push_back(op);
  }
  const Operator identity{{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}};
  bool closed = keys.count(identity.key()) > 0;
  for (std::size_t a = 0; a < ops.size() && closed; ++a)
    for (std::size_t b = 0; b < ops.size() && closed; ++b)
      closed = keys.count(ops[a].then(ops[b]).key()) > 0;
  if (!closed)
    refuse(path, "damaged MTZ header: the symmetry operators do not form a group");

  // Clipper builds the list of unique reflections from the Laue group's
  // asymmetric unit; for a group it has none for, it never finishes.
  clipper::Spgr_descr::Symop_codes codes;
  for (const Operator& op : ops) {
    const std::array<int, 9>& r = op.rotation;
    const clipper::Mat33<> rotation(r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8]);
    const clipper::Vec3<> translation(op.translation[0] / double(kTranslationGrid),
                                      op.translation[1] / double(kTranslationGrid),
                                      op.translation[2] / double(kTranslationGrid));
    codes.push_back(clipper::Symop_code(clipper::Symop(clipper::RTop<>(rotation, translation))));
  }
  int number = 0;
  bool known_laue_group = false;
  try {
    const unsigned int laue_hash = codes.laue_ops().hash();
    for (int i = 0; i < clipper::data::lgdata_size; ++i)
      known_laue_group = known_laue_group || clipper::data::lgdata[i].lghash == laue_hash;
    number = clipper::Spgr_descr(codes).spacegroup_number();
  } catch (const clipper::Message_fatal&) {
    known_laue_group = false;
  }
  if (!known_laue_group)
    refuse(path, "damaged MTZ header: the symmetry operators form a group in a setting "
                 "that Clipper cannot read");
  // CCP4 numbers other settings of a group by adding thousands; 0 means unknown.
  const long named = header.spacegroup_number % 1000;
  if (number > 0 && named > 0 && named != number)
    refuse(path, "damaged MTZ header: the symmetry operators form space group " +
                     std::to_string(number) + ", but SYMINF names " +
                     std::to_string(header.spacegroup_number));
}

void check_resolution(const std::string& path, const HeaderSummary& header,
                      const ReciprocalMetric& metric) {
  const float low = header.resolution_low, high = header.resolution_high;
  if (!(std::isfinite(low) && std::isfinite(high) && low >= 0 && high > 0 && low <= high))
    refuse(path, "damaged MTZ header: resolution range " + number_text(low) + " to " +
                     number_text(high) + " (1/d^2) is not a valid range");
  const double generated = 4.0 / 3.0 * std::acos(-1.0) * std::pow(high, 1.5) *
                           metric.volume() / (2.0 * header.nsym);
  const double allowed = std::max(kMinGeneratedAllowed,
                                  kMaxGeneratedPerReflection * double(header.nref));
  if (generated > allowed)
    refuse(path, "damaged MTZ header: resolution limit " + number_text(1 / std::sqrt(high)) +
                     " A would give about " + number_text(generated) +
                     " unique reflections, the file holds " + std::to_string(header.nref));
}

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
      const auto byte = [at](int b) { return std::uint32_t(static_cast<unsigned char>(at[b])); };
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

// The reflection records mapped into memory for as long as it lives, so that
// the check reads them without copying; empty when the file cannot be mapped.
class MappedRecords {
 public:
  MappedRecords(const std::string& path, std::size_t length) : length_(length) {
    const int file = open(path.c_str(), O_RDONLY);
    if (file < 0)
      return;
    // The scan reads every page, which one populating call maps for less than
    // a fault every few pages costs.
    void* start = mmap(nullptr, length_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, file, 0);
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

  const char* start() const { return start_; }

 private:
  const char* start_ = nullptr;
  std::size_t length_;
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
  const MappedRecords mapped(source, static_cast<std::size_t>(header.offset));
  if (mapped.start() != nullptr) {
    use(RecordBlock{1, mapped.start() + kFileHeaderLength, row_bytes, header.nref, swap, vax});
    return;
  }
  std::ifstream file(source, std::ios::binary);
  file.seekg(static_cast<std::streamoff>(kFileHeaderLength));
  const long block_rows =
      std::min(header.nref, static_cast<long>(std::max<std::size_t>(1, (1 << 20) / row_bytes)));
  std::vector<char> block(static_cast<std::size_t>(block_rows) * row_bytes);
  for (long first = 0; first < header.nref; first += block_rows) {
    const long rows = std::min(block_rows, header.nref - first);
    file.read(block.data(), static_cast<std::streamsize>(rows) *
                                static_cast<std::streamsize>(row_bytes));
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

// Millions of rows: a quick pass in single precision picks the rows that may be
// refused, a little early, and check_reflection decides on each.
void check_reflections(const std::string& path, const std::string& source,
                       const HeaderSummary& header, const ReciprocalMetric& metric) {
  const float limit = static_cast<float>(header.resolution_high * kResolutionTolerance * 0.99);
  const std::array<float, 6> m = metric.coefficients();
  constexpr float kAllWhole = 16777216;  // 2^24: from here on every float is whole
  const auto whole = [](float x) {
    return std::fabs(x) < kAllWhole ? x == static_cast<float>(static_cast<int>(x))
                                    : std::isfinite(x);
  };
  const auto scan = [&](const RecordBlock& block, long first_row, auto index) {
    for (long r = first_row; r < block.rows; ++r) {
      const float h = index(r, 0), k = index(r, 1), l = index(r, 2);
      const float s2 = h * (h * m[0] + k * m[3] + l * m[4]) + k * (k * m[1] + l * m[5]) +
                       l * l * m[2];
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
      const __m128 s2 = _mm_add_ps(_mm_add_ps(hterm, kterm), _mm_mul_ps(_mm_mul_ps(l, l), m2));
      const __m128 flagged =
          _mm_or_ps(_mm_or_ps(_mm_cmpnle_ps(s2, bound), not_whole(h)),
                    _mm_or_ps(not_whole(k), not_whole(l)));
      if (_mm_movemask_ps(flagged) != 0)
        break;
    }
#endif
    scan(block, done, native);
  });
}

}  // namespace

void check_mtz_file(const std::string& path) { check_mtz_file(path, path); }

void check_mtz_file(const std::string& path, const std::string& source) {
  // Opening a FIFO would wait for a writer for ever, so nothing is opened
  // before the file is known to be a regular one.
  struct stat status;
  if (stat(source.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
    refuse(path, "not an MTZ file (a directory)");
  if (stat(source.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
    refuse(path, "not an MTZ file (not a regular file)");
  const HeaderSummary header = RawHeader(path, source).read();
  const ReciprocalMetric metric(check_cells(path, header));
  check_symmetry(path, header);
  check_resolution(path, header, metric);
  check_reflections(path, source, header, metric);
}

}  // namespace hoarscan
