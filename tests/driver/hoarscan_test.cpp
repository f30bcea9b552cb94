// The command line end to end: the result table on a synthetic file with ice
// rings, the bundled example, and the exit status of every kind of failure.
#include <gtest/gtest.h>

#include <sys/stat.h>  // for mkfifo
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "mtz_writer.h"
#include "run_program.h"
#include "temp_dir.h"
#include "text_lines.h"

namespace {

namespace fs = std::filesystem;

const std::string kHeader =
    "IceringID\tScoreLowest\tScoreHighest\tNObsLowest\tNObsHighest\tCellVolume\tResLimit"
    "\tNonIceScoreIQR";
const std::string kUsage =
    "Exception encountered: Usage: hoarscan mtz-filename [output-directory]";

// Runs the program in `cwd` with the arguments, capturing both streams in files
// of `dir`.
Outcome run(const TempDir& dir, const std::vector<std::string>& args,
            const std::string& cwd) {
  return run_program(HOARSCAN_BINARY, args, dir, cwd);
}

// The rows after the header, which must be the last line before them.
std::vector<std::vector<std::string>> table_rows(const std::string& out) {
  const std::vector<std::string> all = lines(out);
  std::vector<std::vector<std::string>> rows;
  std::size_t header = all.size();
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i] == kHeader)
      header = i;
  EXPECT_LT(header, all.size()) << "no header line";
  for (std::size_t i = header + 1; i < all.size(); ++i)
    rows.push_back(fields(all[i]));
  return rows;
}

double number(const std::string& field) { return std::strtod(field.c_str(), nullptr); }

TEST(Hoarscan, IcedRingsStandOutInTheTable) {
  TempDir dir, streams;
  mtzfixture::write_mtz(dir.file("iced.mtz"), mtzfixture::wilson_file(3.0));
  const Outcome result = run(streams, {"iced.mtz", "results/new"}, dir.path());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  // Nothing of the run is written into the output directory.
  ASSERT_TRUE(fs::is_directory(dir.file("results/new")));
  EXPECT_TRUE(fs::is_empty(dir.file("results/new")));

  const auto rows = table_rows(result.out);
  ASSERT_FALSE(rows.empty());
  double iced_lowest = INFINITY;
  double others_highest = -INFINITY;
  std::vector<std::string> rings;
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 8u);
    EXPECT_EQ(row[5], "210000");  // the cell volume in A^3
    EXPECT_EQ(row[7], rows[0][7]);
    rings.push_back(row[0]);
    if (row[0] == "2" || row[0] == "5")
      iced_lowest = std::min(iced_lowest, number(row[2]));
    else if (!std::isnan(number(row[2])))
      others_highest = std::max(others_highest, number(row[2]));
  }
  // Every ring out to 2 A has bins: rings 1 to 6 in order, one row each.
  EXPECT_EQ(rings, (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
  const double spread = number(rows[0][7]);
  EXPECT_GT(spread, 0);
  EXPECT_GT(iced_lowest, 5 * spread) << result.out;
  EXPECT_GT(iced_lowest, 2 * others_highest) << result.out;
  EXPECT_LT(std::abs(number(rows[0][6]) - 2.0), 0.01);  // the resolution limit in A
}

TEST(Hoarscan, BundledExampleShowsItsTwoRings) {
  TempDir dir, streams;
  const Outcome result =
      run(streams, {KESTRIN_EXAMPLES "/xa_A71EV2A-x3186_refine_free.mtz"}, dir.path());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(fs::is_empty(dir.path()));  // the working directory stays as it was
  // The rings near 3.67 A (ring 2) and 2.25 A (ring 5) hold the two highest
  // scores, far above the spread of the ice-free scores.
  std::vector<std::pair<double, std::string>> highest;
  for (const auto& row : table_rows(result.out))
    if (!std::isnan(number(row[2])))
      highest.emplace_back(number(row[2]), row[0]);
  std::sort(highest.rbegin(), highest.rend());
  ASSERT_GE(highest.size(), 2u);
  EXPECT_EQ(highest[0].second, "5");
  EXPECT_EQ(highest[1].second, "2");
}

TEST(Hoarscan, ExitStatus) {
  const std::string no_data =
      "Exception encountered: Error - ReflectionData object does not contain intensities or "
      "amplitudes.";
  const struct {
    const char* name;
    std::function<void(const TempDir&)> prepare;
    std::vector<std::string> args;
    int status;
    std::string last_error;  // empty: any handler line
    bool table;              // the header line is printed
  } cases[] = {
      {"no arguments", [](const TempDir&) {}, {}, 2, kUsage, false},
      {"three arguments",
       [](const TempDir&) {},
       {"in.mtz", "out", "extra"},
       2,
       kUsage,
       false},
      {"missing input file",
       [](const TempDir&) {},
       {"missing.mtz", "out/a/b"},
       1,
       "Exception encountered: File not found missing.mtz",
       false},
      {"output directory not creatable",
       [](const TempDir& dir) { std::ofstream(dir.file("plain")) << "x"; },
       {"missing.mtz", "plain"},
       1,
       "Exception encountered: Error - directory 'plain' could not be created",
       false},
      {"not an MTZ file",
       [](const TempDir& dir) { std::ofstream(dir.file("in.mtz")) << "H K L I\n1 2 3 4\n"; },
       {"in.mtz"},
       1,
       "",
       true},
      {"no usable columns",
       [](const TempDir& dir) {
         mtzfixture::MtzFile file;
         file.hkl = {{1, 2, 3}};
         file.columns = {{"FreeR_flag", "I", 0, {1}}};
         mtzfixture::write_mtz(dir.file("in.mtz"), file);
       },
       {"in.mtz"},
       1,
       no_data,
       true},
      {"every value missing",
       [](const TempDir& dir) {
         mtzfixture::MtzFile file;
         file.hkl = {{1, 2, 3}};
         file.columns = {{"IMEAN", "J", 0, {mtzfixture::kMissing}},
                         {"SIGIMEAN", "Q", 0, {1}}};
         mtzfixture::write_mtz(dir.file("in.mtz"), file);
       },
       {"in.mtz"},
       1,
       "Exception encountered: Empty BinnedData object.",
       true},
      {"a good file",
       [](const TempDir& dir) {
         mtzfixture::MtzFile file;
         file.hkl = {{1, 2, 3}, {2, 3, 4}};
         file.columns = {{"IMEAN", "J", 0, {10, 20}}, {"SIGIMEAN", "Q", 0, {1, 1}}};
         mtzfixture::write_mtz(dir.file("in.mtz"), file);
       },
       {"in.mtz", "out"},
       0,
       "",
       true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    TempDir streams;
    c.prepare(dir);
    const Outcome result = run(streams, c.args, dir.path());
    EXPECT_EQ(result.status, c.status) << c.name;
    const std::vector<std::string> errors = lines(result.err);
    if (c.status == 0) {
      EXPECT_TRUE(errors.empty()) << c.name << ": " << result.err;
    } else {
      ASSERT_FALSE(errors.empty()) << c.name;
      if (c.last_error.empty())
        EXPECT_TRUE(errors.back().rfind("Exception encountered: ", 0) == 0 ||
                    errors.back() == "Unknown exception encountered.")
            << c.name << ": " << errors.back();
      else
        EXPECT_EQ(errors.back(), c.last_error) << c.name;
    }
    const std::vector<std::string> out = lines(result.out);
    if (c.table) {
      ASSERT_FALSE(out.empty()) << c.name;
      EXPECT_EQ(out.back(), kHeader) << c.name;
    } else {
      EXPECT_EQ(result.out, "") << c.name;
    }
  }
}

// Input that is intact but unusual, and output that cannot be written: each
// ends in exit status 1 with its reason as the last line on standard error.
TEST(Hoarscan, UnusualInputAndOutputFail) {
  const auto good_file = [](const std::string& path, const std::string& label) {
    mtzfixture::MtzFile file;
    file.hkl = {{1, 2, 3}, {2, 3, 4}};
    file.columns = {{label, "J", 0, {10, 20}}, {"SIGIMEAN", "Q", 0, {1, 1}}};
    mtzfixture::write_mtz(path, file);
  };
  const struct {
    const char* name;
    std::function<void(const TempDir&)> prepare;
    std::string redirect;  // of standard output; empty: to a file
    std::string last_error;
  } cases[] = {
      {"a label the CCP4 parser splits",
       [&](const TempDir& dir) { good_file(dir.file("in.mtz"), "ab,cdef,ghijklmnop,qrst"); },
       "",
       "Exception encountered: in.mtz: column label \"ab,cdef,ghijklmnop,qrst\" holds ',' "
       "which the CCP4 library reads as a separator; rename the column"},
      {"a FIFO as input",
       [](const TempDir& dir) { ASSERT_EQ(mkfifo(dir.file("in.mtz").c_str(), 0600), 0); }, "",
       "Exception encountered: in.mtz: not an MTZ file (not a regular file)"},
      {"a full disk for the table",
       [&](const TempDir& dir) { good_file(dir.file("in.mtz"), "IMEAN"); }, "/dev/full",
       "Exception encountered: the table could not be written to standard output"},
  };
  for (const auto& c : cases) {
    TempDir dir, streams;
    c.prepare(dir);
    const std::string out = c.redirect.empty() ? streams.file("stdout") : c.redirect;
    const std::string command = "cd '" + dir.path() + "' && '" HOARSCAN_BINARY "' in.mtz >'" +
                                out + "' 2>'" + streams.file("stderr") + "'";
    const int raw = std::system(command.c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1) << c.name;
    const std::vector<std::string> errors = lines(slurp(streams.file("stderr")));
    ASSERT_FALSE(errors.empty()) << c.name;
    EXPECT_EQ(errors.back(), c.last_error) << c.name;
  }
}

TEST(Hoarscan, DirectoriesBeforeTheInputCheck) {
  TempDir dir, streams;
  // A missing input still gets its output directory, parents included.
  run(streams, {"missing.mtz", "out/a/b"}, dir.path());
  EXPECT_TRUE(fs::is_directory(dir.file("out/a/b")));
  // A usage error creates nothing.
  run(streams, {"missing.mtz", "other", "extra"}, dir.path());
  EXPECT_FALSE(fs::exists(dir.file("other")));
}

}  // namespace
