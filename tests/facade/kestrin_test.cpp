// The client facade: existence tests, the three data getters, bin lookups by
// index and their bounds, on small MTZ files written for each case.
#include "facade/kestrin.h"

#include <gtest/gtest.h>

#include <sys/wait.h>  // for WEXITSTATUS

#include <algorithm>
#include <cmath>
#include <cstdio>   // for std::remove
#include <cstdlib>  // for std::system
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <clipper/clipper.h>

#include "analysis/bin_summaries.h"
#include "mtz_writer.h"
#include "temp_dir.h"

namespace {

using mtzfixture::kMissing;

// Clipper's reader already takes an infinite value in the file for a missing one;
// the rows holding one check that nothing on the way gives it back.
constexpr float kInfinite = INFINITY;

// P 21 21 21 with a 50 x 60 x 70 A cell: 1/d^2 = h^2/a^2 + k^2/b^2 + l^2/c^2.
constexpr double kA = 50, kB = 60, kC = 70;
const std::vector<std::array<int, 3>> kFiveReflections = {
    {1, 1, 1}, {2, 3, 4}, {3, 1, 2}, {1, 4, 2}, {4, 2, 5}};

double ires_squared(const std::array<int, 3>& hkl) {
  return hkl[0] * hkl[0] / (kA * kA) + hkl[1] * hkl[1] / (kB * kB) +
         hkl[2] * hkl[2] / (kC * kC);
}

std::string write_fixture(const TempDir& dir, const std::string& name,
                          const std::vector<std::array<int, 3>>& hkl,
                          const std::vector<mtzfixture::Column>& columns) {
  mtzfixture::MtzFile file;
  file.spacegroup = 19;
  file.cell = {float(kA), float(kB), float(kC), 90, 90, 90};
  file.hkl = hkl;
  file.columns = columns;
  const std::string path = dir.file(name);
  mtzfixture::write_mtz(path, file);
  return path;
}

struct Made {
  std::unique_ptr<Kestrin> kestrin;
  std::string out;
  std::string err;
};

// The constructor talks a lot on both streams; keep that out of the test log.
Made make_kestrin(const std::string& path, double bin_width) {
  Made made;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  try {
    made.kestrin = std::make_unique<Kestrin>(path, bin_width);
  } catch (...) {
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    throw;
  }
  made.out = testing::internal::GetCapturedStdout();
  made.err = testing::internal::GetCapturedStderr();
  return made;
}

bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// Records of row `row` of the fixture, expected in the order given.
struct Expected {
  int row;
  double obs;
  double sigma;
};

// The getters walk Clipper's reflection list, whose order is its own; the
// records are compared in order of 1/d^2, a stable sort keeping I(+) before I(-).
void expect_records(std::vector<KestrinObservation> actual,
                    const std::vector<Expected>& expected, const std::string& what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  std::stable_sort(actual.begin(), actual.end(),
                   [](const KestrinObservation& x, const KestrinObservation& y) {
                     return x.ires_squared < y.ires_squared;
                   });
  std::vector<Expected> wanted = expected;
  std::stable_sort(wanted.begin(), wanted.end(), [](const Expected& x, const Expected& y) {
    return ires_squared(kFiveReflections[x.row]) < ires_squared(kFiveReflections[y.row]);
  });
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    const double s = ires_squared(kFiveReflections[wanted[i].row]);
    EXPECT_NEAR(actual[i].ires_squared, s, 1e-9) << what << ", record " << i;
    EXPECT_TRUE(same(actual[i].obs, wanted[i].obs))
        << what << ", record " << i << ": obs " << actual[i].obs;
    EXPECT_TRUE(same(actual[i].sigma, wanted[i].sigma))
        << what << ", record " << i << ": sigma " << actual[i].sigma;
  }
}

// Anomalous records come in pairs of one reflection, I(+) first.
void expect_pairs_adjacent(const std::vector<KestrinObservation>& records,
                           const std::string& what) {
  ASSERT_EQ(records.size() % 2, 0u) << what;
  for (std::size_t i = 0; i < records.size(); i += 2)
    EXPECT_EQ(records[i].ires_squared, records[i + 1].ires_squared) << what << ", pair " << i;
}

const std::vector<mtzfixture::Column> kAnomalousColumns = {
    {"I(+)", "K", 0, {11, 12, kMissing, kInfinite, 15}},
    {"SIGI(+)", "M", 0, {1, 2, kMissing, 1, 5}},
    {"I(-)", "K", 0, {21, kMissing, 23, kMissing, 25}},
    {"SIGI(-)", "M", 0, {3, kMissing, 4, kMissing, 6}},
};
// Row 3 is wholly missing (an infinite I(+) counts as missing); rows 1 and 2
// keep their missing half.
const std::vector<Expected> kAnomalousRecords = {{0, 11, 1},    {0, 21, 3},    {1, 12, 2},
                                                 {1, NAN, NAN}, {2, NAN, NAN}, {2, 23, 4},
                                                 {4, 15, 5},    {4, 25, 6}};

TEST(Kestrin, MeanIntensitiesAndAmplitudes) {
  TempDir dir;
  const std::string path = write_fixture(dir, "mean.mtz", kFiveReflections,
                                         {{"F", "F", 0, {10, kMissing, 30, 40, 50}},
                                          {"SIGF", "Q", 0, {1, 2, kInfinite, 4, 5}},
                                          {"IMEAN", "J", 0, {100, 200, kMissing, 400, 500}},
                                          {"SIGIMEAN", "Q", 0, {10, 20, 30, kMissing, 50}}});
  const Made made = make_kestrin(path, 0.001);
  const Kestrin& kestrin = *made.kestrin;
  // The getters read the data set the object keeps, not the file.
  ASSERT_EQ(std::remove(path.c_str()), 0);

  EXPECT_TRUE(kestrin.FSigFExists());
  EXPECT_TRUE(kestrin.ISigIExists());
  EXPECT_FALSE(kestrin.ISigIAnomExists());
  expect_records(kestrin.GetAmplitudeData(), {{0, 10, 1}, {3, 40, 4}, {4, 50, 5}},
                 "amplitudes");
  expect_records(kestrin.GetIntensityData(), {{0, 100, 10}, {1, 200, 20}, {4, 500, 50}},
                 "intensities");

  testing::internal::CaptureStdout();
  const std::vector<KestrinObservation> anomalous = kestrin.GetIntensityAnomData();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "------------ Failed to find ISigIAnom - boo! \n");
  EXPECT_TRUE(anomalous.empty());
}

TEST(Kestrin, AnomalousIntensities) {
  const struct {
    const char* name;
    std::vector<mtzfixture::Column> columns;
    std::vector<Expected> intensities;  // what GetIntensityData gives
  } cases[] = {
      {"anomalous only", kAnomalousColumns, kAnomalousRecords},
      {"mean before anomalous",
       [] {
         std::vector<mtzfixture::Column> columns = {
             {"IMEAN", "J", 0, {100, kMissing, 300, 400, 500}},
             {"SIGIMEAN", "Q", 0, {10, 20, 30, 40, 50}}};
         columns.insert(columns.end(), kAnomalousColumns.begin(), kAnomalousColumns.end());
         return columns;
       }(),
       {{0, 100, 10}, {2, 300, 30}, {3, 400, 40}, {4, 500, 50}}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const std::string path = write_fixture(dir, "anomalous.mtz", kFiveReflections, c.columns);
    const Made made = make_kestrin(path, 0.001);
    const Kestrin& kestrin = *made.kestrin;

    EXPECT_TRUE(kestrin.ISigIAnomExists()) << c.name;
    EXPECT_FALSE(kestrin.FSigFExists()) << c.name;
    EXPECT_TRUE(kestrin.GetAmplitudeData().empty()) << c.name;
    expect_records(kestrin.GetIntensityData(), c.intensities,
                   std::string(c.name) + ", intensities");

    testing::internal::CaptureStdout();
    const std::vector<KestrinObservation> anomalous = kestrin.GetIntensityAnomData();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "------------ ISigIAnomExists! \n")
        << c.name;
    expect_pairs_adjacent(anomalous, c.name);
    expect_records(anomalous, kAnomalousRecords, std::string(c.name) + ", anomalous");
  }
}

TEST(Kestrin, FilesWithoutData) {
  TempDir dir;
  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"no usable columns",
       write_fixture(dir, "free.mtz", kFiveReflections,
                     {{"FREE", "I", 0, {0, 1, 2, 3, 4}},
                      {"F", "F", 0, {1, 2, 3, 4, 5}},  // no sigma beside it
                      {"PHI", "P", 0, {0, 0, 0, 0, 0}}})},
      {"missing file", dir.file("absent.mtz")},
  };
  for (const auto& c : cases) {
    const Made made = make_kestrin(c.path, 0.001);
    const Kestrin& kestrin = *made.kestrin;
    EXPECT_NE(made.err.find("Exception encountered: Error - ReflectionData object does "
                            "not contain intensities or amplitudes.\n"),
              std::string::npos)
        << c.name << ": " << made.err;
    EXPECT_FALSE(kestrin.FSigFExists()) << c.name;
    EXPECT_FALSE(kestrin.ISigIExists()) << c.name;
    EXPECT_FALSE(kestrin.ISigIAnomExists()) << c.name;
    EXPECT_TRUE(kestrin.GetAmplitudeData().empty()) << c.name;
    EXPECT_TRUE(kestrin.GetIntensityData().empty()) << c.name;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(kestrin.GetIntensityAnomData().empty()) << c.name;
    testing::internal::GetCapturedStdout();
    EXPECT_THROW(kestrin.IceRingID(0), std::out_of_range) << c.name;
    EXPECT_THROW(kestrin.String(0), std::out_of_range) << c.name;
  }
}

TEST(Kestrin, ReaderFailureLeavesTheConstructor) {
  TempDir dir;
  const std::string path = dir.file("text.mtz");
  std::ofstream(path) << "not an MTZ file\n";
  // Refused by the check of the file before Clipper's reader sees it.
  EXPECT_THROW(make_kestrin(path, 0.001), std::runtime_error);
}

// The README's example client, given a text file, says why and exits 1 rather
// than dying of an uncaught exception.
TEST(Kestrin, ExampleClientRefusesATextFile) {
  TempDir dir;
  const std::string path = dir.file("notes.txt");
  std::ofstream(path) << "H K L I\n1 2 3 4\n";
  const std::string command = "'" EXAMPLE_BINARY "' '" + path + "' >'" + dir.file("out") +
                              "' 2>'" + dir.file("err") + "'";
  const int raw = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << raw;
  std::ifstream err(dir.file("err"));
  std::string line;
  std::getline(err, line);
  EXPECT_EQ(line,
            std::string(EXAMPLE_BINARY) + ": " + path + ": not an MTZ file (no MTZ stamp)");
}

// One reflection in ice ring 3 (0.0825 to 0.088), at 1/d^2 = 0.084967 and
// 1/d = 0.29149 (bin 291), one outside every ring at 0.100002 (bin 316).
const std::vector<std::array<int, 3>> kRingReflections = {{6, 4, 18}, {9, 15, 5}};
constexpr unsigned long kRingBin = 291, kGapBin = 316;

std::string write_ring_fixture(const TempDir& dir) {
  return write_fixture(dir, "rings.mtz", kRingReflections,
                       {{"IMEAN", "J", 0, {100, 200}}, {"SIGIMEAN", "Q", 0, {10, 20}}});
}

TEST(Kestrin, IceRingIDOfBins) {
  TempDir dir;
  const Made made = make_kestrin(write_ring_fixture(dir), 0.001);
  const Kestrin& kestrin = *made.kestrin;
  const struct {
    unsigned long bin;
    unsigned long ring;
  } cases[] = {
      {kRingBin, 3},
      {kGapBin, 0},
      {256, 0},  // inside ring 1 by position, but empty: its mean 1/d^2 is NaN
      {0, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kestrin.IceRingID(c.bin), c.ring) << "bin " << c.bin;
  EXPECT_THROW(kestrin.IceRingID(kGapBin + 1), std::out_of_range);
}

TEST(Kestrin, RowsAreThoseOfThePerBinTable) {
  TempDir dir;
  const std::string path = write_ring_fixture(dir);
  const Made made = make_kestrin(path, 0.001);
  const Kestrin& kestrin = *made.kestrin;

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const std::string table = hoarscan::BinSummaries(path, 0.001).str();
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();

  std::istringstream lines(table);
  std::string line;
  std::getline(lines, line);  // the header
  unsigned long bin = 0;
  for (; std::getline(lines, line); ++bin)
    EXPECT_EQ(kestrin.String(bin), line) << "bin " << bin;
  EXPECT_EQ(bin, kGapBin + 1);
  EXPECT_THROW(kestrin.String(bin), std::out_of_range);
  EXPECT_EQ(kestrin.String(kRingBin).substr(0, 2), "1\t");  // the one observation
}

TEST(Kestrin, ZeroBinWidthGivesNoBinsAndNoFailure) {
  TempDir dir;
  const Made made = make_kestrin(write_ring_fixture(dir), 0.0);
  EXPECT_EQ(made.err.find("xception"), std::string::npos) << made.err;
  EXPECT_EQ(made.out.find("Problemo"), std::string::npos);
  EXPECT_THROW(made.kestrin->IceRingID(0), std::out_of_range);
  EXPECT_THROW(made.kestrin->String(0), std::out_of_range);
  EXPECT_EQ(made.kestrin->GetIntensityData().size(), 2u);  // the data set is still there
}

TEST(Kestrin, RealFileAgreesWithGemmi) {
  // gemmi mtz -s: FP, SIGFP, I and SIGI each hold 403 of 441 rows, with means
  // 27.169, 1.3539, 11.506 and 0.81367; no anomalous columns.
  const Made made = make_kestrin(KESTRIN_TEST_DATA "/gemmi_5e5z.mtz", 0.001);
  const struct {
    const char* name;
    std::vector<KestrinObservation> records;
    double mean_obs, mean_sigma;
  } cases[] = {
      {"amplitudes", made.kestrin->GetAmplitudeData(), 27.169, 1.3539},
      {"intensities", made.kestrin->GetIntensityData(), 11.506, 0.81367},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.records.size(), 403u) << c.name;
    double obs = 0, sigma = 0;
    for (const KestrinObservation& r : c.records) {
      obs += r.obs;
      sigma += r.sigma;
    }
    EXPECT_NEAR(obs / 403, c.mean_obs, 5e-4 * c.mean_obs) << c.name;
    EXPECT_NEAR(sigma / 403, c.mean_sigma, 5e-4 * c.mean_sigma) << c.name;
  }
  EXPECT_FALSE(made.kestrin->ISigIAnomExists());
}

}  // namespace
