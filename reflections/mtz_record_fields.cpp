// The header records as the CCP4 library's parser reads them: the tokenizer,
// numbers read whatever the C locale, the names it would misread, and the
// fields each record it parses must have.
#include "reflections/mtz_file_check_internal.h"

#include <algorithm>
#include <cerrno>
#include <charconv>  // for std::from_chars
#include <cmath>
#include <cstdlib>  // for std::strtol
#include <cstring>  // for std::strncmp
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/text_utils.h"  // for classic_stream

namespace hoarscan {
namespace mtz_check {

namespace {

// Splits MTZ header records into fields and tests them two ways: against a table of required
// shapes, and against the way the CCP4 library would read the same text. split_record cuts on
// blanks and keeps each token's position, which fields_fit needs to measure free text, while
// library_fields follows the stricter quote, separator and comment rules. In a shape, i is an
// integer, n a number, s text and r the rest of the record, both with a length limit, and w any
// word. Fields after ? may be missing.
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

}  // namespace

// Callers carry on without a return after this call, so it must throw on every path.
[[noreturn]] void refuse(const std::string& path, const std::string& what) {
  throw std::runtime_error(path + ": " + what);
}

std::string number_text(double value) {
  std::ostringstream text = classic_stream();
  text << value;
  return text.str();
}

// An all-blank record gives an empty string: find_last_not_of returns npos, and adding 1 wraps it
// to 0.
std::string printable(const std::string& record) {
  std::string text = record.substr(0, record.find_last_not_of(' ') + 1);
  for (char& c : text)
    if (c < ' ' || c > '~')
      c = '?';
  return text;
}

// Accepts only a token that is an integer from start to end, so "12a" and "1.5" fail. On failure
// value may still have been overwritten.
bool parse_int(const std::string& token, long& value) {
  if (token.empty())
    return false;
  // strtol sets errno on overflow but never clears it, so an old error would otherwise reject a
  // good number.
  errno = 0;
  char* end = nullptr;
  value = std::strtol(token.c_str(), &end, 10);
  // long is 64 bits wide on many machines, so strtol alone would let 3000000000 through; the range
  // test holds it to 32 bits.
  return errno == 0 && *end == '\0' && value >= INT32_MIN && value <= INT32_MAX;
}

bool parse_number(const std::string& token, double& value) {
  const char* first = token.data();
  const char* const last = first + token.size();
  // from_chars takes a leading minus but not a plus.
  if (first != last && *first == '+')
    ++first;
  if (first == last)
    return false;
  const std::from_chars_result read = std::from_chars(first, last, value);
  if (read.ptr != last)
    return false;
  // from_chars leaves value untouched when out of range, so it is set here by the sign of the
  // exponent: "1e-400" becomes 0 and "-1e400" minus infinity. Both count as read.
  if (read.ec == std::errc::result_out_of_range) {
    const std::size_t mark = token.find_first_of("eE");
    const bool tiny = mark != std::string::npos && token.compare(mark + 1, 1, "-") == 0;
    const double size = tiny ? 0.0 : HUGE_VAL;
    value = token[0] == '-' ? -size : size;
    return true;
  }
  return read.ec == std::errc();
}

// Each start is an index into the record, and for a quoted token it is that of the opening quote.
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
    // A quote that never closes lands here too and is kept as part of an ordinary word.
    while (i < record.size() && record[i] != ' ')
      ++i;
    tokens.push_back({record.substr(start, i - start), start});
  }
  return tokens;
}

// Fields found before a comment mark or a bad quote are kept; the rest of the record is dropped.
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
      // A closing quote must end the record or be followed by a delimiter. For "A 'b'c D" the
      // result is just A.
      if (close == std::string::npos ||
          (close + 1 < record.size() && !delimiter(record[close + 1])))
        break;
      fields.push_back(record.substr(i + 1, close - i - 1));
      i = close + 1;
    } else {
      const std::size_t start = i;
      while (i < record.size() && !delimiter(record[i]) && record[i] != '#' &&
             record[i] != '!')
        ++i;
      fields.push_back(record.substr(start, i - start));
    }
  }
  return fields;
}

// Returns the first problem found as a phrase to follow the name in a message, or an empty string
// when there is none.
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
    return std::string("is '") + name +
           "' which the CCP4 library reads as a continuation mark";
  // A number as the parser sees one: digits, perhaps with a point, an exponent.
  std::size_t i = name[0] == '+' || name[0] == '-' ? 1 : 0;
  const std::size_t mark = name.find_first_of("eE");
  const auto digit_at = [&](std::size_t at) {
    return at < name.size() && is_digit(name[at]);
  };
  // True only if digits, with at most one point, fill everything between the optional sign and the
  // e. "1.5e400" goes on; "FE400" and ".e400" do not.
  if (mark != std::string::npos && name.find_first_not_of("0123456789.", i) == mark &&
      std::count(name.begin(), name.begin() + static_cast<long>(mark), '.') <= 1 &&
      name.find_first_of("0123456789", i) < mark) {
    i = mark + 1;
    const bool negative = i < name.size() && name[i] == '-';
    if (i < name.size() && (name[i] == '+' || name[i] == '-'))
      ++i;
    if (digit_at(i) && name.find_first_not_of("0123456789", i) == std::string::npos) {
      // Leading zeros are skipped so that they do not count towards the length: "1e000400" is
      // judged as 400, and "1e000" leaves no digits and counts as 0.
      const std::size_t first = std::min(name.find_first_not_of('0', i), name.size());
      const std::string digits = name.substr(first);
      // More than four digits is beyond range anyway, and the fixed value keeps std::stol from
      // overflowing.
      const long exponent = digits.size() > 4 ? 99999
                            : digits.empty()  ? 0
                                              : std::stol(digits);
      if (negative ? exponent > 307 : exponent > 308)
        return "reads as a number beyond the CCP4 library's range, which it warns of "
               "on standard output";
    }
  }
  return "";
}

// Needs the full keyword, unlike library_keyword, which goes by four letters: "COLUMNS" has no
// shape here but is COLUMN there.
const RecordShape* shape_of(const std::string& keyword) {
  for (const RecordShape& shape : kShapes)
    if (keyword == shape.keyword)
      return &shape;
  return nullptr;
}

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

// Integers and numbers are appended to values in record order, text fields are not. Values read
// before a mismatch stay in it.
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
    // Running out of tokens is fine only after the ? code: "NCOL 3 100" fits, "NCOL 3" does not.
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
        // The rest of the record is measured whole, inner blanks and quotes included, so r has to
        // be the last code of a shape. In "PROJECT 1 my project" it starts at 10 and ends at 19, a
        // length of 10.
        return length <= limit;
      }
      default:  // 'w'
        break;
    }
    ++next;
  }
  // Tokens left over after the last code make the record unfit.
  return next == tokens.size();
}

}  // namespace mtz_check
}  // namespace hoarscan
