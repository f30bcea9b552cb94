// The check's own readers of header text, reached directly: the tokenizer
// against the CCP4 library's reading of the same record, and the operator
// parser, which stands in for the library's (that one prints, or loops for ever
// on some malformed text).
#include "reflections/mtz_file_check_internal.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

using hoarscan::mtz_check::Matrix;

std::vector<std::string> texts(const std::vector<hoarscan::mtz_check::Token>& tokens) {
  std::vector<std::string> words;
  for (const auto& token : tokens)
    words.push_back(token.text);
  return words;
}

// A record passes the check's field test only where the two readings agree.
TEST(MtzRecordFields, BlankSplitAgainstTheLibrarysReading) {
  const struct {
    const char* record;
    std::vector<std::string> split;    // at blanks, quotes kept together
    std::vector<std::string> library;  // as the CCP4 library's parser reads it
  } cases[] = {
      {"SYMINF   4 19 P 19 'P 21 21 21' PG222",
       {"SYMINF", "4", "19", "P", "19", "P 21 21 21", "PG222"},
       {"SYMINF", "4", "19", "P", "19", "P 21 21 21", "PG222"}},
      {"COLSRC K CREATED=20/12/2026 0",
       {"COLSRC", "K", "CREATED=20/12/2026", "0"},
       {"COLSRC", "K", "CREATED", "20/12/2026", "0"}},
      {"COLSRC K CREATED!20/12/2026 0",
       {"COLSRC", "K", "CREATED!20/12/2026", "0"},
       {"COLSRC", "K", "CREATED"}},
      {"PROJECT 1 a,b", {"PROJECT", "1", "a,b"}, {"PROJECT", "1", "a", "b"}},
      {"DATASET 1 'open", {"DATASET", "1", "'open"}, {"DATASET", "1"}},
      {"", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(texts(hoarscan::mtz_check::split_record(c.record)), c.split) << c.record;
    EXPECT_EQ(hoarscan::mtz_check::library_fields(c.record), c.library) << c.record;
  }
}

TEST(MtzRecordFields, OperatorTextAsTheLibraryReadsIt) {
  const struct {
    const char* text;
    bool read;
    std::array<double, 4> first_row;  // rotation of x, y, z and translation
  } cases[] = {
      {"X,  Y,  Z", true, {1, 0, 0, 0}},
      {"-X,  Y+1/2,  -Z", true, {-1, 0, 0, 0}},
      {"X-Y,X,Z+1/6", true, {1, -1, 0, 0}},
      {"1/2+X, Y, Z", true, {1, 0, 0, 0.5}},
      {"2*X, Y, Z", true, {2, 0, 0, 0}},
      {"0.5-x, y, z", true, {-1, 0, 0, 0.5}},
      {"-X.  Y+1/2, -Z", false, {}},  // the library loops for ever on it
      {"X,Y", false, {}},
      {"X, Y, Z, X", false, {}},
      {"X, Y, W", false, {}},
      {"X+, Y, Z", false, {}},
      {"1/, Y, Z", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    Matrix matrix;
    ASSERT_EQ(hoarscan::mtz_check::parse_operator_text(c.text, matrix), c.read) << c.text;
    if (c.read) {
      for (std::size_t j = 0; j < 4; ++j)
        EXPECT_DOUBLE_EQ(matrix[0][j], c.first_row[j]) << c.text << ", column " << j;
    }
  }
}

}  // namespace
