// mmCIF structure factors and gzipped MTZ through gemmi's conversion: the same
// analysis as the MTZ file gemmi converts by hand, the block a
// crystallographer would pick, and a clear message for every broken file.
#include "reflections/converted_mtz_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>  // for mkfifo

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <zlib.h>

#include "file_bytes.h"
#include "reflections/reflection_data.h"
#include "reflections/reflection_input.h"
#include "facade/analyse_file.h"
#include "temp_dir.h"
#include "util/progress_log.h"

namespace {

const std::string kData = KESTRIN_TEST_DATA;

void gzip(const std::string& from, const std::string& to) {
  const std::string text = slurp(from);
  gzFile out = gzopen(to.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(gzwrite(out, text.data(), static_cast<unsigned>(text.size())),
            static_cast<int>(text.size()));
  gzclose(out);
}

// NaN where the other has NaN counts as equal.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

void expect_same_report(const hoarscan::IceReport& got, const hoarscan::IceReport& want,
                        const std::string& name) {
  EXPECT_EQ(got.data.kind, want.data.kind) << name;
  EXPECT_EQ(got.data.labels, want.data.labels) << name;
  EXPECT_EQ(got.data.reflections, want.data.reflections) << name;
  EXPECT_EQ(got.data.space_group, want.data.space_group) << name;
  EXPECT_TRUE(same(got.resolution_limit, want.resolution_limit)) << name;
  EXPECT_TRUE(same(got.non_ice_score_iqr, want.non_ice_score_iqr)) << name;
  EXPECT_EQ(got.verdict, want.verdict) << name;
  ASSERT_EQ(got.bins.size(), want.bins.size()) << name;
  for (std::size_t i = 0; i < got.bins.size(); ++i) {
    EXPECT_EQ(got.bins[i].size, want.bins[i].size) << name << " bin " << i;
    EXPECT_TRUE(same(got.bins[i].score, want.bins[i].score)) << name << " bin " << i;
    EXPECT_TRUE(same(got.bins[i].mean, want.bins[i].mean)) << name << " bin " << i;
  }
  ASSERT_EQ(got.rings.size(), want.rings.size()) << name;
  for (std::size_t i = 0; i < got.rings.size(); ++i) {
    EXPECT_TRUE(same(got.rings[i].score_highest, want.rings[i].score_highest))
        << name << " ring " << i + 1;
    EXPECT_TRUE(same(got.rings[i].excess, want.rings[i].excess)) << name << " ring " << i + 1;
    EXPECT_EQ(got.rings[i].call, want.rings[i].call) << name << " ring " << i + 1;
  }
}

// Each test's temporary files go to a folder of its own, so a file the
// conversion left behind shows.
class ConvertedMtzFileTest : public testing::Test {
 protected:
  void SetUp() override { setenv("TMPDIR", scratch.path().c_str(), 1); }
  void TearDown() override {
    unsetenv("TMPDIR");
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path())) << "a temporary file was left";
  }
  TempDir scratch;
  TempDir dir;
};

TEST_F(ConvertedMtzFileTest, DepositedFileAnalysesAsItsConvertedTwin) {
  const hoarscan::IceReport twin = hoarscan::analyse_file(kData + "/mh_5a3h_from_sf.mtz");
  gzip(kData + "/mh_r5a3hsf.ent", dir.file("r5a3hsf.ent.gz"));
  gzip(kData + "/mh_5a3h_from_sf.mtz", dir.file("twin.mtz.gz"));
  for (const std::string& path :
       {kData + "/mh_r5a3hsf.ent", dir.file("r5a3hsf.ent.gz"), dir.file("twin.mtz.gz")}) {
    const hoarscan::IceReport report = hoarscan::analyse_file(path);
    expect_same_report(report, twin, path);
    EXPECT_EQ(report.file, path);
    EXPECT_EQ(report.data.block, path.find(".mtz") == std::string::npos ? "r5a3hsf" : "")
        << path;
  }
  EXPECT_EQ(twin.data.block, "");
}

// A P 1 block with reflections to 3 A in a 10 A cube, carrying `values`
// (space-separated tags after the indices) with value 100 and sigma 10.
std::string block(const std::string& name, const std::vector<std::string>& tags) {
  std::string text = "data_" + name +
                     "\n_cell.length_a 10\n_cell.length_b 10\n_cell.length_c 10\n"
                     "_cell.angle_alpha 90\n_cell.angle_beta 90\n_cell.angle_gamma 90\n"
                     "_symmetry.space_group_name_H-M 'P 1'\nloop_\n_refln.index_h\n"
                     "_refln.index_k\n_refln.index_l\n";
  for (const std::string& tag : tags)
    text += "_refln." + tag + "\n";
  for (int h = -3; h <= 3; ++h)
    for (int k = -3; k <= 3; ++k)
      for (int l = 0; l <= 3; ++l) {
        if (l == 0 && (k < 0 || (k == 0 && h <= 0)))
          continue;  // one of each Friedel pair, and no 0 0 0
        text += std::to_string(h) + ' ' + std::to_string(k) + ' ' + std::to_string(l);
        for (std::size_t i = 0; i < tags.size(); ++i)
          text += i % 2 == 0 ? " 100" : " 10";
        text += '\n';
      }
  return text;
}

TEST_F(ConvertedMtzFileTest, TakesTheFirstBlockWithMeasuredData) {
  const struct {
    const char* name;
    std::string text;
    const char* block;
    hoarscan::DataKind kind;
    std::vector<std::string> labels;
  } cases[] = {
      {"calculated values skipped for measured amplitudes",
       block("calc", {"F_calc", "phase_calc"}) + block("meas", {"F_meas_au", "F_meas_sigma_au"}) +
           block("later", {"intensity_meas", "intensity_sigma"}),
       "meas", hoarscan::DataKind::kAmplitudes, {"FP", "SIGFP"}},
      {"intensities over amplitudes within the block",
       block("both", {"F_meas_au", "F_meas_sigma_au", "intensity_meas", "intensity_sigma"}),
       "both", hoarscan::DataKind::kIntensities, {"IMEAN", "SIGIMEAN"}},
  };
  const hoarscan::ScopedProgressLog quiet(nullptr);
  for (const auto& c : cases) {
    const std::string path = dir.file("case.cif");
    std::ofstream(path) << c.text;
    hoarscan::ReflectionData data;
    EXPECT_EQ(hoarscan::import_reflection_file(data, path), c.block) << c.name;
    EXPECT_EQ(data.AnalysedKind(), c.kind) << c.name;
    EXPECT_EQ(data.AnalysedLabels(), c.labels) << c.name;
  }
}

TEST_F(ConvertedMtzFileTest, BrokenFilesGetAMessageNamingThem) {
  std::string no_symmetry = block("nosym", {"F_meas_au", "F_meas_sigma_au"});
  no_symmetry.erase(no_symmetry.find("_symmetry"), no_symmetry.find("loop_") -
                                                       no_symmetry.find("_symmetry"));
  const std::string good = block("good", {"F_meas_au", "F_meas_sigma_au"});
  const struct {
    const char* name;
    std::string file;  // name in the folder
    std::string text;
    const char* says;
  } cases[] = {
      {"not CIF", "notes.cif", "just some text\n", "expected block header"},
      {"loop cut short", "cut.cif", good.substr(0, good.size() - 9), "number of values"},
      {"no reflections", "model.cif", "data_x\n_cell.length_a 10\n",
       "no data block with measured intensities or amplitudes"},
      {"calculated values only", "calc.ent", block("calc", {"F_calc", "phase_calc"}),
       "no data block with measured"},
      {"unmerged only", "unmerged.cif",
       "data_u\nloop_\n_diffrn_refln.index_h\n_diffrn_refln.index_k\n_diffrn_refln.index_l\n"
       "_diffrn_refln.intensity_net\n1 2 3 4\n",
       "only unmerged reflections"},
      {"no space group", "nosym.cif", no_symmetry, "names no space group"},
      {"gzip cut short", "cut.cif.gz", "\x1f\x8b\x08\x00\x00\x00", ""},
      {"MTZ inside damaged after conversion", "bad.mtz.gz", "", "not an MTZ file"},
      // Never opened: opening a FIFO would wait for a writer for ever.
      {"a FIFO", "fifo.cif", "", "not a reflection file (not a regular file)"},
      {"a folder", "folder.cif.gz", "", "not a reflection file (a directory)"},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file(c.file);
    if (c.file == "fifo.cif") {
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    } else if (c.file == "folder.cif.gz") {
      ASSERT_TRUE(std::filesystem::create_directory(path));
    } else if (c.file == "bad.mtz.gz") {
      std::ofstream(dir.file("plain")) << "MTZ? no\n";
      gzip(dir.file("plain"), path);
    } else {
      std::ofstream(path, std::ios::binary) << c.text;
    }
    try {
      hoarscan::analyse_file(path);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const hoarscan::AnalysisError& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.compare(0, path.size(), path), 0) << c.name << ": " << message;
      EXPECT_NE(message.find(c.says), std::string::npos) << c.name << ": " << message;
      EXPECT_EQ(message.find(scratch.path()), std::string::npos)
          << c.name << " names the temporary file: " << message;
    }
  }
}

}  // namespace
