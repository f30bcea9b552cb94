// The tables' text: fields that would break a row, numbers in every locale's
// reading, and the merge of chunk tables.
#include "batch/result_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "temp_dir.h"
#include "text_lines.h"

namespace {

using hoarscan::tsv_field;
using hoarscan::tsv_number;

// A backslash is itself doubled, so the two characters backslash and t come out as "\\t" while a
// real tab comes out as "\t", and a reader can tell them apart. A double quote is handled
// differently: the whole field is wrapped in quotes and each inner quote is doubled.
TEST(ResultTables, FieldsEscapeWhatWouldSplitARow) {
  const struct {
    const char* name;
    std::string text, expected;
  } cases[] = {
      {"plain path", "/data/x_1.mtz", "/data/x_1.mtz"},
      {"tab", "a\tb.mtz", "a\\tb.mtz"},
      {"newline and return", "a\nb\r.mtz", "a\\nb\\r.mtz"},
      {"backslash kept apart from escapes", "a\\tb", "a\\\\tb"},
      {"non-ASCII bytes kept", "\xc3\xa9.mtz", "\xc3\xa9.mtz"},
      {"quote: the field quoted", "label \"F,x\" holds", "\"label \"\"F,x\"\" holds\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tsv_field(c.text), c.expected) << c.name;
}

TEST(ResultTables, NumbersReadBackExactly) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(tsv_number(nan), "nan");
  // The sign of a NaN must not reach the text, whatever the platform's own formatting would print.
  EXPECT_EQ(tsv_number(-nan), "nan");
  EXPECT_EQ(tsv_number(0.1), "0.1");
  EXPECT_EQ(tsv_number(-2.5e-7), "-2.5e-07");
  // Compared as text because -0.0 == 0.0 holds for doubles, so a numeric comparison would not
  // notice a stray "-0".
  EXPECT_EQ(tsv_number(-0.0), "0");
  const double value = 1.0 / 3.0;
  // One third has no finite decimal form, so exact equality holds only if enough digits are
  // written. Together with "0.1" above, this rules out both a fixed short precision and a fixed 17
  // digits, which would give 0.10000000000000001.
  EXPECT_EQ(std::stod(tsv_number(value)), value);
}

TEST(ResultTables, SummaryRowOfAFailureHasEveryColumn) {
  const std::string row =
      hoarscan::summary_row("x\ty.mtz", hoarscan::RowStatus::kFailed,
                            hoarscan::empty_summary_fields(), 0.25, "x: line one\nline two");
  const std::vector<std::string> header = fields(lines(hoarscan::kSummaryHeader).front());
  const std::vector<std::string> values = fields(lines(row).front());
  // Unescaped, the tab in the path would add a column and the newline in the message would cut the
  // row short. Fatal on mismatch, because the checks below index by the header's size.
  ASSERT_EQ(values.size(), header.size());
  EXPECT_EQ(values.front(), "x\\ty.mtz");
  EXPECT_EQ(values[1], "failed");
  EXPECT_EQ(values[header.size() - 2], "0.250");
  EXPECT_EQ(values.back(), "x: line one\\nline two");
  EXPECT_EQ(row.back(), '\n');
}

// Ring lists must read as text in pandas and R whatever they hold: a single
// ring or none would otherwise become a number or NaN.
TEST(ResultTables, RingListsNeverReadAsNumbers) {
  const struct {
    const char* name;
    std::vector<int> ice, possible;
    std::string ice_field, possible_field;
  } cases[] = {
      {"none", {}, {}, "[]", "[]"},
      {"one of each", {2}, {7}, "[2]", "[7]"},
      {"two ice", {2, 5}, {}, "[2,5]", "[]"},
  };
  const std::vector<std::string> header = fields(lines(hoarscan::kSummaryHeader).front());
  for (const auto& c : cases) {
    hoarscan::IceReport report;
    report.ice_rings = c.ice;
    report.possible_rings = c.possible;
    // The summary's fields start at Verdict, its third column.
    const std::vector<std::string> values =
        fields("file\tok\t" + hoarscan::summary_fields(report));
    // With the two leading fields put in front, the indices match the header's. The row is still
    // two short, since the summary's fields leave out the last two columns, which summary_row
    // fills from its last two arguments.
    ASSERT_EQ(values.size() + 2, header.size()) << c.name;
    EXPECT_EQ(header[3], "IceRings");
    EXPECT_EQ(values[3], c.ice_field) << c.name;
    EXPECT_EQ(header[4], "PossibleRings");
    EXPECT_EQ(values[4], c.possible_field) << c.name;
  }
}

TEST(ResultTables, RingRowsPerImageRangeNameTheirImages) {
  hoarscan::IceReport report;
  report.file = "sweep.mtz";
  report.rings.resize(25);
  hoarscan::ImageRangeReport analysed, failed;
  analysed.first_image = 61;
  analysed.last_image = 80;
  analysed.analysed = true;
  analysed.rings.resize(25);
  failed.first_image = 81;
  failed.last_image = 82;
  failed.failure = "too few observations";
  report.image_ranges = {analysed, failed};
  const std::vector<std::string> rows = lines(hoarscan::ring_table_rows(report));
  // The whole sweep's 25 rows, then the analysed range's; none for the other.
  ASSERT_EQ(rows.size(), 50u);
  const std::size_t columns = fields(lines(hoarscan::kRingTableHeader).front()).size();
  // The failed range stands last in the report but adds no rows, so the last row belongs to images
  // 61 to 80.
  const std::vector<std::string> whole = fields(rows.front()), range = fields(rows.back());
  ASSERT_EQ(whole.size(), columns);
  ASSERT_EQ(range.size(), columns);
  // A row of the whole sweep keeps its two image columns as empty fields, so both kinds of row
  // have the same width.
  EXPECT_EQ(whole[columns - 2], "");
  EXPECT_EQ(whole[columns - 1], "");
  EXPECT_EQ(range[columns - 2], "61");
  EXPECT_EQ(range[columns - 1], "80");
}

// The temporary stream closes at the end of the statement, so the text is on disk before a merge
// opens the file. Binary mode keeps the line ends as given.
void write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(ResultTables, MergeJoinsChunksWithOneHeader) {
  TempDir dir;
  write(dir.file("a.tsv"), "File\tStatus\na\tok\nb\tfailed\n");
  // The cut row still has two fields, so only its missing newline shows that it is incomplete.
  write(dir.file("b.tsv"), "File\tStatus\nc\tok\nd\to");  // cut short by a kill
  write(dir.file("c.tsv"), "File\tStatus\n");             // a chunk without files
  std::ostringstream merged;
  std::vector<std::string> dropped;
  hoarscan::merge_tables({dir.file("a.tsv"), dir.file("b.tsv"), dir.file("c.tsv")}, merged,
                         &dropped);
  // Rows follow the order of the paths. Row c survives although its table was cut, and row d is
  // left out.
  EXPECT_EQ(merged.str(), "File\tStatus\na\tok\nb\tfailed\nc\tok\n");
  // The table with only a header counts as complete, so the cut one is the single entry.
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_NE(dropped[0].find("b.tsv"), std::string::npos);
}

TEST(ResultTables, MergeRefusesTablesOfDifferentKinds) {
  TempDir dir;
  write(dir.file("summary.tsv"), hoarscan::kSummaryHeader);
  write(dir.file("rings.tsv"), hoarscan::kRingTableHeader);
  write(dir.file("empty.tsv"), "");
  const struct {
    const char* name;
    std::vector<std::string> paths;
    const char* names;  // the file the message must name
  } cases[] = {
      {"header differs", {dir.file("summary.tsv"), dir.file("rings.tsv")}, "rings.tsv"},
      {"no header", {dir.file("summary.tsv"), dir.file("empty.tsv")}, "empty.tsv"},
      {"missing file", {dir.file("summary.tsv"), dir.file("none.tsv")}, "none.tsv"},
  };
  for (const auto& c : cases) {
    std::ostringstream merged;
    try {
      hoarscan::merge_tables(c.paths, merged);
      // Not fatal, so the remaining cases still run.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.names), std::string::npos)
          << c.name << ": " << e.what();
    }
  }
}

}  // namespace
