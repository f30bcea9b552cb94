// Pre-check of an MTZ file. First the raw layout (stamp, header location, the
// header records and the file's size), so that the CCP4 library only ever parses
// a header whose layout is sound; then the header as that library reads it; then
// the Miller indices of the reflection records.
#include "reflections/mtz_file_check.h"

#include <fcntl.h>   // for open
#include <unistd.h>  // for dup, dup2, close

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>   // for std::fflush
#include <cstdlib>  // for std::strtol, std::strtod
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include <clipper/clipper.h>
#include <clipper/core/spacegroup_data.h>  // for the Laue groups Clipper has an ASU for
#include <ccp4/cmtzlib.h>
#include <ccp4/mtzdata.h>

namespace hoarscan {

namespace {

constexpr std::size_t kRecordLength = MTZRECORDLENGTH;
// Stamp, header location and machine stamp; the reflection records follow.
constexpr std::size_t kFileHeaderLength = 4 * SIZE1;
constexpr long kMaxSymops = 192;         // the library's table of operators
constexpr long kMaxColumns = MCOLUMNS;
constexpr long kMaxDatasets = MSETS;
constexpr long kMaxCrystals = MXTALS;
constexpr long kMaxHistoryLines = 30;    // the library keeps no more
constexpr int kTranslationGrid = 24;     // operator translations in 24ths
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
  std::ostringstream text;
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

bool parse_number(const std::string& token, double& value) {
  if (token.empty())
    return false;
  char* end = nullptr;
  value = std::strtod(token.c_str(), &end);
  return *end == '\0';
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
    if (record.compare(0, 4, std::string(shape.keyword).substr(0, 4)) == 0)
      return shape.keyword;
  for (const char* keyword : kFreeRecords)
    if (record.compare(0, 4, std::string(keyword).substr(0, 4)) == 0)
      return keyword;
  return "";
}

// True when the record's fields have the shape; the values of the whole-number
// fields go to `numbers`, in order.
bool fields_fit(const std::string& record, const RecordShape& shape,
                std::vector<long>& numbers) {
  const std::vector<Token> tokens = split_record(record);
  std::istringstream codes(shape.fields);
  std::string code;
  std::size_t next = 1;  // tokens[0] is the keyword
  bool optional = false;
  while (codes >> code) {
    if (code == "?") {
      optional = true;
      continue;
    }
    if (next >= tokens.size())
      return optional;
    const std::string& field = tokens[next].text;
    long whole = 0;
    double number = 0;
    switch (code[0]) {
      case 'i':
        if (!parse_int(field, whole))
          return false;
        numbers.push_back(whole);
        break;
      case 'n':
        if (!parse_number(field, number))
          return false;
        break;
      case 's':
        if (field.size() > std::stoul(code.substr(1)))
          return false;
        break;
      case 'r': {
        const std::string rest = record.substr(tokens[next].start);
        if (rest.substr(0, rest.find_last_not_of(' ') + 1).size() >
            std::stoul(code.substr(1)))
          return false;
        return true;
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

// What the header records say, as far as the checks need it.
struct HeaderSummary {
  long header_location = 0;
  long ncol = 0;
  long nref = 0;
  long nsym = 0;
  long spacegroup_number = 0;
  std::vector<std::string> symops;
  std::vector<ColumnRecord> columns;
  std::vector<long> sort_columns;
  std::vector<long> datasets;
  long ndif = -1;
};

std::uint32_t read_word(const std::string& bytes, std::size_t at, bool big_endian) {
  std::uint32_t word = 0;
  for (int i = 0; i < 4; ++i) {
    const int byte = static_cast<unsigned char>(bytes[at + (big_endian ? i : 3 - i)]);
    word = (word << 8) | static_cast<std::uint32_t>(byte);
  }
  return word;
}

class RawHeader {
 public:
  explicit RawHeader(const std::string& path) : path_(path) {}

  // Reads the file header and the header records, and checks their layout.
  HeaderSummary read();

 private:
  void read_records(std::ifstream& file, std::uint64_t size);
  void check_record(std::size_t index, const std::string& keyword, HeaderSummary& header);
  void check_trailer(std::size_t end_index);
  void check_datasets(const HeaderSummary& header);
  [[noreturn]] void refuse_record(const std::string& keyword, const std::string& record) {
    refuse(path_, "damaged MTZ header: malformed " + keyword + " record \"" +
                      printable(record) + "\"");
  }

  const std::string& path_;
  std::vector<std::string> records_;
  std::map<std::string, int> seen_;
  // Dataset ids of PROJECT and CRYSTAL records met so far, and the DATASET ids.
  std::set<long> projects_;
  std::set<long> crystals_;
  std::set<long> datasets_;
  std::vector<long> referenced_datasets_;  // by DCELL and DWAVEL records
};

HeaderSummary RawHeader::read() {
  std::ifstream file(path_, std::ios::binary);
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

  // The library reads the location in the byte order the machine stamp names
  // (its integer nibble 1 is big-endian) and takes anything else as native.
  const bool big_endian = ((static_cast<unsigned char>(stamp[9]) >> 4) & 0x0f) == 1;
  const std::int32_t location = static_cast<std::int32_t>(read_word(stamp, 4, big_endian));
  HeaderSummary header;
  header.header_location = location;
  const std::int64_t offset = (static_cast<std::int64_t>(location) - 1) * 4;
  if (offset < static_cast<std::int64_t>(kFileHeaderLength) ||
      offset + static_cast<std::int64_t>(kRecordLength) > static_cast<std::int64_t>(size))
    refuse(path_, "damaged MTZ file: header location " + std::to_string(location) +
                      " lies outside the file of " + std::to_string(size) +
                      " bytes (cut short?)");
  file.seekg(offset);
  read_records(file, size - static_cast<std::uint64_t>(offset));
  if (records_.front().compare(0, 4, "VERS") != 0)
    refuse(path_, "damaged MTZ file: no VERS record at header location " +
                      std::to_string(location) + " (byte " + std::to_string(offset) + ")");

  std::size_t end_index = 0;
  for (std::size_t i = 0; i < records_.size() && end_index == 0; ++i) {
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
  check_trailer(end_index);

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

void RawHeader::read_records(std::ifstream& file, std::uint64_t length) {
  std::string block(static_cast<std::size_t>(length), '\0');
  file.read(&block[0], static_cast<std::streamsize>(length));
  for (std::size_t at = 0; at + kRecordLength <= block.size(); at += kRecordLength)
    records_.push_back(block.substr(at, kRecordLength));
}

void RawHeader::check_record(std::size_t index, const std::string& keyword,
                             HeaderSummary& header) {
  const std::string& record = records_[index];
  if (keyword.empty())
    return;
  const std::vector<Token> tokens = split_record(record);
  if (tokens.empty() || tokens[0].text != keyword)
    refuse_record(keyword, record);
  ++seen_[keyword];
  if (keyword == "SYMM") {
    header.symops.push_back(record.substr(tokens.size() > 1 ? tokens[1].start : record.size()));
    return;
  }
  const RecordShape* shape = shape_of(keyword);
  if (shape == nullptr)
    return;
  std::vector<long> numbers;
  if (!fields_fit(record, *shape, numbers))
    refuse_record(keyword, record);
  const bool single = keyword == "NCOL" || keyword == "CELL" || keyword == "SORT" ||
                      keyword == "SYMINF" || keyword == "RESO" || keyword == "VALM" ||
                      keyword == "NDIF";
  if (single && seen_[keyword] > 1)
    refuse(path_, "damaged MTZ header: more than one " + keyword + " record");

  if (keyword == "NCOL") {
    header.ncol = numbers[0];
    header.nref = numbers[1];
  } else if (keyword == "SORT") {
    header.sort_columns = numbers;
  } else if (keyword == "SYMINF") {
    header.nsym = numbers[0];
    header.spacegroup_number = numbers[2];
  } else if (keyword == "COLUMN") {
    ColumnRecord column;
    column.label = tokens[1].text;
    column.type = tokens[2].text;
    column.has_dataset = !numbers.empty();
    column.dataset = column.has_dataset ? numbers[0] : 0;
    header.columns.push_back(column);
  } else if (keyword == "COLSRC" || keyword == "COLGRP") {
    // The library files these under the dataset of their column and gives up
    // on the whole header when that is not the column's own.
    const ColumnRecord* column = nullptr;
    for (const ColumnRecord& earlier : header.columns)
      if (earlier.label == tokens[1].text)
        column = &earlier;
    const bool has_dataset = numbers.size() == (keyword == "COLSRC" ? 1u : 2u);
    if (column == nullptr || (has_dataset && numbers.back() != column->dataset))
      refuse(path_, "damaged MTZ header: " + keyword + " record \"" + printable(record) +
                        "\" does not match a column of that dataset");
  } else if (keyword == "NDIF") {
    header.ndif = numbers[0];
  } else if (keyword == "PROJECT") {
    projects_.insert(numbers[0]);
  } else if (keyword == "CRYSTAL") {
    crystals_.insert(numbers[0]);
  } else if (keyword == "DATASET") {
    const long id = numbers[0];
    if (projects_.count(id) == 0 || crystals_.count(id) == 0)
      refuse(path_, "damaged MTZ header: dataset " + std::to_string(id) +
                        " has no PROJECT and CRYSTAL records before it");
    if (!datasets_.insert(id).second)
      refuse(path_, "damaged MTZ header: dataset " + std::to_string(id) +
                        " is declared twice");
    header.datasets.push_back(id);
  } else if (keyword == "DCELL" || keyword == "DWAVEL") {
    referenced_datasets_.push_back(numbers[0]);
  }
}

// After END: the history, batch headers, and MTZENDOFHEADERS, which the library
// reads to without checking for the end of the file.
void RawHeader::check_trailer(std::size_t end_index) {
  std::size_t last = 0;
  for (std::size_t i = end_index + 1; i < records_.size() && last == 0; ++i)
    if (records_[i].compare(0, 15, "MTZENDOFHEADERS") == 0)
      last = i;
  if (last == 0)
    refuse(path_, "damaged MTZ header: no MTZENDOFHEADERS record after END (cut short?)");
  for (std::size_t i = end_index + 1; i < last; ++i) {
    if (records_[i].compare(0, 7, "MTZHIST") != 0)
      continue;
    long lines = 0;
    const std::vector<Token> tokens = split_record(records_[i]);
    if (tokens.size() != 2 || !parse_int(tokens[1].text, lines) || lines < 0 ||
        lines > kMaxHistoryLines || i + static_cast<std::size_t>(lines) >= last)
      refuse(path_, "damaged MTZ header: malformed MTZHIST record \"" +
                        printable(records_[i]) + "\"");
    i += static_cast<std::size_t>(lines);
  }
}

void RawHeader::check_datasets(const HeaderSummary& header) {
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

// The CCP4 library reports its signals on standard output and a few warnings on
// standard error; the check must not add to the program's output.
class QuietOutput {
 public:
  QuietOutput() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    const int null = open("/dev/null", O_WRONLY);
    for (int stream : {STDOUT_FILENO, STDERR_FILENO}) {
      saved_.push_back(dup(stream));
      if (null >= 0 && saved_.back() >= 0)
        dup2(null, stream);
    }
    if (null >= 0)
      close(null);
  }
  ~QuietOutput() {
    std::fflush(nullptr);
    for (int stream : {STDOUT_FILENO, STDERR_FILENO}) {
      const int saved = saved_[static_cast<std::size_t>(stream - STDOUT_FILENO)];
      if (saved >= 0) {
        dup2(saved, stream);
        close(saved);
      }
    }
  }
  QuietOutput(const QuietOutput&) = delete;
  QuietOutput& operator=(const QuietOutput&) = delete;

 private:
  std::vector<int> saved_;
};

struct MtzDeleter {
  void operator()(CMtz::MTZ* mtz) const { CMtz::MtzFree(mtz); }
};

// Reciprocal metric of a cell, for 1/d^2 of a reflection.
class ReciprocalMetric {
 public:
  explicit ReciprocalMetric(const float cell[6]) {
    const double kDegree = std::acos(-1.0) / 180;
    const double ca = std::cos(cell[3] * kDegree), cb = std::cos(cell[4] * kDegree),
                 cg = std::cos(cell[5] * kDegree);
    const double sa = std::sin(cell[3] * kDegree), sb = std::sin(cell[4] * kDegree),
                 sg = std::sin(cell[5] * kDegree);
    volume_ = cell[0] * cell[1] * cell[2] *
              std::sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg);
    const double as = cell[1] * cell[2] * sa / volume_;
    const double bs = cell[0] * cell[2] * sb / volume_;
    const double cs = cell[0] * cell[1] * sg / volume_;
    hh_ = as * as;
    kk_ = bs * bs;
    ll_ = cs * cs;
    hk_ = 2 * as * bs * (ca * cb - cg) / (sa * sb);
    hl_ = 2 * as * cs * (ca * cg - cb) / (sa * sg);
    kl_ = 2 * bs * cs * (cb * cg - ca) / (sb * sg);
  }
  double volume() const { return volume_; }
  double inverse_d_squared(double h, double k, double l) const {
    return h * h * hh_ + k * k * kk_ + l * l * ll_ + h * k * hk_ + h * l * hl_ + k * l * kl_;
  }

 private:
  double volume_, hh_, kk_, ll_, hk_, hl_, kl_;
};

bool cell_is_set(const float cell[6]) {
  for (int i = 0; i < 6; ++i)
    if (cell[i] != 0)
      return true;
  return false;
}

bool cell_is_valid(const float cell[6]) {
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

std::string cell_text(const float cell[6]) {
  std::string text;
  for (int i = 0; i < 6; ++i)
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
    for (int i = 0; i < 3; ++i) {
      int t = translation[static_cast<std::size_t>(i)];
      for (int j = 0; j < 3; ++j) {
        int r = 0;
        for (int k = 0; k < 3; ++k)
          r += rotation[static_cast<std::size_t>(3 * i + k)] *
               first.rotation[static_cast<std::size_t>(3 * k + j)];
        product.rotation[static_cast<std::size_t>(3 * i + j)] = r;
        t += rotation[static_cast<std::size_t>(3 * i + j)] *
             first.translation[static_cast<std::size_t>(j)];
      }
      product.translation[static_cast<std::size_t>(i)] =
          ((t % kTranslationGrid) + kTranslationGrid) % kTranslationGrid;
    }
    return product;
  }
};

// False unless the matrix is a crystallographic operator: rotation entries -1, 0
// or 1 with determinant +-1, translations on the 24ths grid.
bool to_operator(const float matrix[4][4], Operator& op) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const double value = matrix[i][j];
      const double whole = std::round(value);
      if (!(std::fabs(value - whole) < 1e-3 && std::fabs(whole) <= 1))
        return false;
      op.rotation[static_cast<std::size_t>(3 * i + j)] = static_cast<int>(whole);
    }
    const double steps = matrix[i][3] * kTranslationGrid;
    if (!(std::fabs(steps - std::round(steps)) < 1e-2 && std::fabs(steps) < 1e6))
      return false;
    const int t = static_cast<int>(std::round(steps)) % kTranslationGrid;
    op.translation[static_cast<std::size_t>(i)] = (t + kTranslationGrid) % kTranslationGrid;
  }
  const std::array<int, 9>& r = op.rotation;
  const int determinant = r[0] * (r[4] * r[8] - r[5] * r[7]) -
                          r[1] * (r[3] * r[8] - r[5] * r[6]) +
                          r[2] * (r[3] * r[7] - r[4] * r[6]);
  return determinant == 1 || determinant == -1;
}

class LibraryHeader {
 public:
  LibraryHeader(const std::string& path, const HeaderSummary& header, CMtz::MTZ* mtz)
      : path_(path), header_(header), mtz_(mtz) {}

  void check();

 private:
  const float* check_cells();
  void check_symmetry();
  void check_resolution(const ReciprocalMetric& metric);
  void check_reflections(const ReciprocalMetric& metric);

  const std::string& path_;
  const HeaderSummary& header_;
  CMtz::MTZ* mtz_;
  float resolution_max_ = 0;  // 1/d^2
};

void LibraryHeader::check() {
  if (CMtz::MtzNcol(mtz_) != header_.ncol || CMtz::MtzNref(mtz_) != header_.nref ||
      mtz_->mtzsymm.nsym != header_.nsym)
    refuse(path_, "damaged MTZ header: the CCP4 library reads it differently");
  const ReciprocalMetric metric(check_cells());
  check_symmetry();
  check_resolution(metric);
  check_reflections(metric);
}

// Returns the cell Clipper takes: the first crystal's that is set.
const float* LibraryHeader::check_cells() {
  const float* first = nullptr;
  for (int x = 0; x < CMtz::MtzNxtal(mtz_); ++x) {
    const CMtz::MTZXTAL* crystal = mtz_->xtal[x];
    if (!cell_is_set(crystal->cell))
      continue;
    if (!cell_is_valid(crystal->cell))
      refuse(path_, "damaged MTZ header: crystal " + printable(crystal->xname) + " has cell " +
                        cell_text(crystal->cell) + ", which is not a valid cell");
    if (first == nullptr)
      first = crystal->cell;
  }
  if (first == nullptr)
    refuse(path_, "damaged MTZ header: no crystal has a cell");
  return first;
}

void LibraryHeader::check_symmetry() {
  const CMtz::SYMGRP& symmetry = mtz_->mtzsymm;
  std::vector<Operator> ops;
  std::unordered_set<long> keys;
  for (int s = 0; s < symmetry.nsym; ++s) {
    Operator op{};
    const std::string text = "symmetry operator " + std::to_string(s + 1) + " (" +
                             printable(header_.symops[static_cast<std::size_t>(s)]) + ")";
    if (!to_operator(symmetry.sym[s], op))
      refuse(path_, "damaged MTZ header: " + text + " is not a crystallographic operator");
    if (!keys.insert(op.key()).second)
      refuse(path_, "damaged MTZ header: " + text + " repeats an earlier one");
    ops.push_back(op);
  }
  const Operator identity{{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}};
  bool closed = keys.count(identity.key()) > 0;
  for (std::size_t a = 0; a < ops.size() && closed; ++a)
    for (std::size_t b = 0; b < ops.size() && closed; ++b)
      closed = keys.count(ops[a].then(ops[b]).key()) > 0;
  if (!closed)
    refuse(path_, "damaged MTZ header: the symmetry operators do not form a group");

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
    refuse(path_, "damaged MTZ header: the symmetry operators form a group in a setting "
                  "that Clipper cannot read");
  // CCP4 numbers other settings of a group by adding thousands; 0 means unknown.
  const long named = header_.spacegroup_number % 1000;
  if (number > 0 && named > 0 && named != number)
    refuse(path_, "damaged MTZ header: the symmetry operators form space group " +
                      std::to_string(number) + ", but SYMINF names " +
                      std::to_string(header_.spacegroup_number));
}

void LibraryHeader::check_resolution(const ReciprocalMetric& metric) {
  float low = 0, high = 0;
  CMtz::MtzResLimits(mtz_, &low, &high);
  if (!(std::isfinite(low) && std::isfinite(high) && low >= 0 && high > 0 && low <= high))
    refuse(path_, "damaged MTZ header: resolution range " + number_text(low) + " to " +
                      number_text(high) + " (1/d^2) is not a valid range");
  resolution_max_ = high;
  const double generated = 4.0 / 3.0 * std::acos(-1.0) * std::pow(high, 1.5) *
                           metric.volume() / (2.0 * header_.nsym);
  const double allowed = std::max(kMinGeneratedAllowed,
                                  kMaxGeneratedPerReflection * double(header_.nref));
  if (generated > allowed)
    refuse(path_, "damaged MTZ header: resolution limit " + number_text(1 / std::sqrt(high)) +
                      " A would give about " + number_text(generated) +
                      " unique reflections, the file holds " + std::to_string(header_.nref));
}

// Clipper aborts on an index that is no finite whole number and drops without a
// word every reflection beyond the header's resolution limit.
void LibraryHeader::check_reflections(const ReciprocalMetric& metric) {
  const int columns = CMtz::MtzNcol(mtz_);
  std::vector<float> values(static_cast<std::size_t>(columns));
  std::vector<int> missing(static_cast<std::size_t>(columns));
  const double limit = resolution_max_ * kResolutionTolerance;
  for (long reflection = 1; reflection <= header_.nref; ++reflection) {
    float resolution = 0;
    if (CMtz::ccp4_lrrefl(mtz_, &resolution, values.data(), missing.data(),
                          static_cast<int>(reflection)) != 0)
      refuse(path_, "damaged MTZ file: reflection record " + std::to_string(reflection) +
                        " cannot be read");
    for (int i = 0; i < 3; ++i) {
      const float index = values[static_cast<std::size_t>(i)];
      if (!std::isfinite(index) || index != std::round(index))
        refuse(path_, "damaged MTZ reflection record " + std::to_string(reflection) +
                          ": Miller index " + printable(header_.columns[static_cast<std::size_t>(i)].label) +
                          " is " + number_text(index) + ", not a whole number");
    }
    const double s2 = metric.inverse_d_squared(values[0], values[1], values[2]);
    if (s2 > limit)
      refuse(path_, "damaged MTZ reflection record " + std::to_string(reflection) +
                        ": reflection " + number_text(values[0]) + " " + number_text(values[1]) +
                        " " + number_text(values[2]) + " at " + number_text(1 / std::sqrt(s2)) +
                        " A lies beyond the resolution limit " +
                        number_text(1 / std::sqrt(resolution_max_)) + " A");
  }
}

}  // namespace

void check_mtz_file(const std::string& path) {
  const HeaderSummary header = RawHeader(path).read();
  // A refusal leaves after the output is back, so that its message can be seen.
  const QuietOutput quiet;
  const std::unique_ptr<CMtz::MTZ, MtzDeleter> mtz(CMtz::MtzGet(path.c_str(), 0));
  if (!mtz)
    refuse(path, "damaged MTZ header: the CCP4 library cannot read it");
  LibraryHeader(path, header, mtz.get()).check();
}

}  // namespace hoarscan
