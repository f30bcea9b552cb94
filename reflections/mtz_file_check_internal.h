// What the sources of the MTZ check share: the record tokenizer and field
// shapes, the header's summary, the operator parser and the reciprocal metric,
// so that each stage lives in a source of its own and tests reach them directly.
// Not installed: the library's interface is mtz_file_check.h.
#ifndef KESTRIN_REFLECTIONS_MTZ_FILE_CHECK_INTERNAL_H
#define KESTRIN_REFLECTIONS_MTZ_FILE_CHECK_INTERNAL_H

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <ccp4/cmtzlib.h>  // which mtzdata.h needs first
#include <ccp4/mtzdata.h>  // for MTZRECORDLENGTH, SIZE1

namespace hoarscan {
namespace mtz_check {

constexpr std::size_t kRecordLength = MTZRECORDLENGTH;
// Stamp, header location and machine stamp; the reflection records follow.
constexpr std::size_t kFileHeaderLength = 4 * SIZE1;

[[noreturn]] void refuse(const std::string& path, const std::string& what);

std::string number_text(double value);

// A record as it may appear in a message: trailing blanks dropped, bytes that
// are no printable characters shown as '?'.
std::string printable(const std::string& record);

bool parse_int(const std::string& token, long& value);

// std::from_chars reads the same whatever the C locale, where strtod would stop
// at the '.' under one with decimal commas; it takes no leading '+', and leaves
// a value beyond double precision to the caller, which gets infinity or zero
// as from strtod.
bool parse_number(const std::string& token, double& value);

struct Token {
  std::string text;
  std::size_t start;
};

// Fields separated by blanks; a quoted field ('P 1 21 1') is one field,
// without its quotes.
std::vector<Token> split_record(const std::string& record);

// The fields of a record as the CCP4 library's parser reads them: a blank, a
// tab, ',' or '=' ends a field, '#' or '!' ends the record, and a field that
// opens with a quote runs to the same quote, which must end it; otherwise the
// parser gives up on the rest of the record.
std::vector<std::string> library_fields(const std::string& record);

inline bool is_axis(char c) { return std::string("XYZxyz").find(c) != std::string::npos; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An operator as the CCP4 library reads it into a matrix (rotation in [i][0..2],
// translation in [i][3]), read here instead because the library's parser prints
// its failures on standard output, and loops for ever on some malformed text
// ("-X.  Y+1/2, -Z"). It must read as three components of signed terms, each an
// axis, a number (3, 0.5, 1/2) or a number times an axis ("2*X", "2X").
using Matrix = std::array<std::array<double, 4>, 4>;

bool parse_operator_text(const std::string& text, Matrix& matrix);

bool is_operator_text(const std::string& text);

// What keeps a name in a header record from reading back as written, or "".
// The CCP4 library's parser ends a token at a blank, a tab, ',' or '=', drops
// the rest of the record from a '#' or '!', takes a token that opens with a
// quote for a quoted string (without its quotes, or nothing when unclosed),
// reads a record ending in a lone '-' or '&' on into the next, and warns on
// standard output of a number beyond double precision. Clipper addresses a
// column as /crystal/dataset/label, with the labels of a list in brackets, and
// matches '*' in them to anything (a sigma labelled "*F" reads column F).
std::string name_problem(const std::string& name, bool in_column_path, bool last_field);

// The fields the library reads from each header record it parses. Field codes:
// i whole number, n number, w one word, sN text of at most N characters, rN the
// rest of the record, at most N characters; '?' marks the optional tail.
struct RecordShape {
  const char* keyword;
  const char* fields;
};

const RecordShape* shape_of(const std::string& keyword);

// The keyword the library takes a record for, or "" for a record it does not
// know (which it keeps aside unread).
std::string library_keyword(const std::string& record);

// True when the record's fields (`tokens`, from split_record) have the shape;
// the values of the number fields ('i' and 'n') go to `values`, in order.
bool fields_fit(const std::string& record, const std::vector<Token>& tokens,
                const RecordShape& shape, std::vector<double>& values);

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

bool host_is_big_endian();

// Whether numbers of the machine stamp's nibble are big-endian: 1 says so, 4 says
// little-endian, and the library takes anything else for the machine's own.
bool stamp_is_big_endian(int nibble);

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

// Returns the cell Clipper takes: that of the first dataset whose cell is set,
// else the header's CELL.
CellValues check_cells(const std::string& path, const HeaderSummary& header);

void check_symmetry(const std::string& path, const HeaderSummary& header);

void check_resolution(const std::string& path, const HeaderSummary& header,
                      const ReciprocalMetric& metric);

// Millions of rows: a quick pass in single precision picks the rows that may be
// refused, a little early, and check_reflection decides on each.
void check_reflections(const std::string& path, const std::string& source,
                       const HeaderSummary& header, const ReciprocalMetric& metric);

}  // namespace mtz_check
}  // namespace hoarscan

#endif
