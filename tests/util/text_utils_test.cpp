// Field splitting, record reading, whole-file writing, path strings and numbers as text.
#include "util/text_utils.h"

#include <gtest/gtest.h>

#include <cmath>  // for std::nan
#include <fstream>
#include <sstream>

#include "file_bytes.h"
#include "file_size_limit.h"
#include "temp_dir.h"

namespace {

using Fields = std::vector<std::string>;
using Records = std::vector<Fields>;

TEST(TextUtils, StringToVector) {
  const struct {
    const char* name;
    std::string text;
    // Only blanks and tabs separate, and a run of them counts once, so no field is empty. A
    // carriage return is kept: "a\r" stays one field of two bytes.
    Fields fields;
  } cases[] = {
      {"blanks and tabs", "  a\t\tb  ", {"a", "b"}},
      {"empty", "", {}},
      {"separators only", " \t ", {}},
      {"carriage return is a field byte", "a\r", {"a\r"}},
      {"other bytes are field bytes", "/x/d/I(+) K", {"/x/d/I(+)", "K"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hoarscan::string_to_vector(c.text), c.fields) << c.name;
}

TEST(TextUtils, ReadFileLines) {
  const struct {
    const char* name;
    std::string text;
    // A line is a comment only when # is its first byte: "  #y 2" gives the record #y, 2. Comment
    // lines leave no record, while an empty line leaves an empty one, so the five lines of the
    // first case give four records.
    Records records;
  } cases[] = {
      {"comments and blanks",
       "x 1\n\n# note\n  #y 2\nlast",
       {{"x", "1"}, {}, {"#y", "2"}, {"last"}}},
      {"final newline adds no record",
       "x 1\n\n# note\n  #y 2\nlast\n",
       {{"x", "1"}, {}, {"#y", "2"}, {"last"}}},
      {"empty file", "", {}},
      {"comments only", "# a\n#b\n", {}},
      {"one blank line", "\n", {{}}},
      {"CRLF keeps the CR", "a b\r\n\r\n", {{"a", "b\r"}, {"\r"}}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    spit(dir.file("in.txt"), c.text);
    EXPECT_EQ(hoarscan::read_file_lines(dir.file("in.txt")), c.records) << c.name;
  }
  // A missing file is no error and reads like an empty one.
  EXPECT_TRUE(hoarscan::read_file_lines(dir.file("missing")).empty());
}

TEST(TextUtils, WriteToFile) {
  TempDir dir;
  const std::string path = dir.file("out.txt");
  hoarscan::write_to_file(path, "");
  EXPECT_EQ(slurp(path), "\n");
  // A newline is added whatever the text ends with, so a text that has one already ends up with
  // two.
  hoarscan::write_to_file(path, "first\nsecond\n");
  EXPECT_EQ(slurp(path), "first\nsecond\n\n");
  hoarscan::write_to_file(path, "third");
  EXPECT_EQ(slurp(path), "third\n");

  const std::string bad = dir.file("no/such/folder.txt");
  try {
    hoarscan::write_to_file(bad, "x");
    ADD_FAILURE() << "no exception";
  } catch (const std::string& message) {
    EXPECT_EQ(message, "Unable to open output file " + bad + " for writing");
  }
}

// A write that fails part way (a full disk, a quota) is reported, and the
// file keeps its old text instead of a piece of the new one.
TEST(TextUtils, WriteToFileThatFailsKeepsTheOldFile) {
  TempDir dir;
  const std::string path = dir.file("out.txt");
  hoarscan::write_to_file(path, "old text");
  // The limit lets through 4096 of the 100000 bytes, so the write fails after it has begun. The
  // lambda's result comes back as the status checked below.
  const int status = run_with_file_size_limit(4096, [&] {
    try {
      hoarscan::write_to_file(path, std::string(100000, 'x'));
    } catch (const std::string& message) {
      return message.rfind("Unable to write output file " + path + ": ", 0) == 0 ? 0 : 2;
    }
    return 1;
  });
  EXPECT_EQ(status, 0) << "1: no exception, 2: another message";
  EXPECT_EQ(slurp(path), "old text\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1)
      << "a temporary file was left";
}

TEST(TextUtils, PathStrings) {
  const struct {
    // The filename runs from the last slash to the last dot after it, so run1.old.mtz gives
    // run1.old, and the dot in v1.2/run1 does not count. The stem is the path cut at that same
    // dot. The folder is the path up to and including the last slash; without a slash it is the
    // whole path with one added, as run1.mtz gives run1.mtz/.
    std::string path, filename, folder, stem;
  } cases[] = {
      {"/crystal/dataset/IMEAN", "IMEAN", "/crystal/dataset/", "/crystal/dataset/IMEAN"},
      {"data/run1.mtz", "run1", "data/", "data/run1"},
      {"data/run1.old.mtz", "run1.old", "data/", "data/run1.old"},
      {"data.d/run1", "run1", "data.d/", "data.d/run1"},
      {"v1.2/run1", "run1", "v1.2/", "v1.2/run1"},
      {"run1.mtz", "run1", "run1.mtz/", "run1"},
      {"run1", "run1", "run1/", "run1"},
      {"data/", "", "data/", "data/"},
      {"data/.hidden", "", "data/", "data/"},
      {".a.b", ".a", ".a.b/", ".a"},
      {"/abc", "abc", "/", "/abc"},
      {"", "", "/", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hoarscan::get_filename(c.path), c.filename) << "'" << c.path << "'";
    EXPECT_EQ(hoarscan::get_folder(c.path), c.folder) << "'" << c.path << "'";
    EXPECT_EQ(hoarscan::delete_ext(c.path), c.stem) << "'" << c.path << "'";
  }
}

// Numbers people read: a value shown as zero carries no sign.
TEST(TextUtils, NumbersNeverShowANegativeZero) {
  const struct {
    const char* name;
    double value;
    int decimals;
    // Asks for a plus sign, which a value shown as zero gets too: -0.004 without decimals is "+0".
    bool sign;
    // The minus goes only when the digits shown are all zero: -0.003 to two decimals is 0.00, but
    // -0.006 rounds to -0.01 and -10.004 to -10.00.
    std::string fixed;
  } cases[] = {
      {"a small negative value", -0.003, 2, false, "0.00"},
      {"negative zero", -0.0, 2, false, "0.00"},
      {"just past rounding to zero", -0.006, 2, false, "-0.01"},
      {"negative zero as a whole number", -0.4, 0, false, "0"},
      {"a signed share that rounds to zero", -0.004, 0, true, "+0"},
      {"a signed negative share", -12.4, 0, true, "-12"},
      {"a signed positive share", 106.2, 0, true, "+106"},
      {"a value with a zero in it", -10.004, 2, false, "-10.00"},
      {"not available", std::nan(""), 2, false, "nan"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hoarscan::fixed_text(c.value, c.decimals, c.sign), c.fixed) << c.name;
  EXPECT_EQ(hoarscan::significant_text(-0.0, 6), "0");
  // The second argument is the most digits shown, not a fixed number: trailing zeros are left out,
  // and a tiny value keeps its sign and is shown with an exponent.
  EXPECT_EQ(hoarscan::significant_text(-1.5e-7, 4), "-1.5e-07");
  EXPECT_EQ(hoarscan::significant_text(1234.5678, 6), "1234.57");
}

}  // namespace
