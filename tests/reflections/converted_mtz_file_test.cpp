// mmCIF structure factors and gzipped MTZ through gemmi's conversion: the same
// analysis as the MTZ file gemmi converts by hand, the block a
// crystallographer would pick, and a clear message for every broken file.
#include "reflections/converted_mtz_file.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>  // for setrlimit
#include <sys/stat.h>      // for mkfifo
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <zlib.h>

#include "facade/analyse_file.h"
#include "file_bytes.h"
#include "reflections/reflection_data.h"
#include "reflections/reflection_input.h"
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
       block("calc", {"F_calc", "phase_calc"}) +
           block("meas", {"F_meas_au", "F_meas_sigma_au"}) +
           block("later", {"intensity_meas", "intensity_sigma"}),
       "meas",
       hoarscan::DataKind::kAmplitudes,
       {"FP", "SIGFP"}},
      {"intensities over amplitudes within the block",
       block("both", {"F_meas_au", "F_meas_sigma_au", "intensity_meas", "intensity_sigma"}),
       "both",
       hoarscan::DataKind::kIntensities,
       {"IMEAN", "SIGIMEAN"}},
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
  no_symmetry.erase(no_symmetry.find("_symmetry"),
                    no_symmetry.find("loop_") - no_symmetry.find("_symmetry"));
  const std::string good = block("good", {"F_meas_au", "F_meas_sigma_au"});
  std::string wrapped_index = good;
  wrapped_index.replace(wrapped_index.rfind("\n3 3 3 "), 7, "\n3 3 4294967270 ");
  std::string many_blocks;
  for (int i = 0; i <= 10000; ++i)
    many_blocks += "data_b" + std::to_string(i) + "\n_a.x 1\n";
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
      // gemmi would wrap it to -26, a sound index.
      {"index past int", "wrapped.cif", wrapped_index, "_refln.index_l 4294967270 in row"},
      // Before gemmi's duplicate check, whose time grows with the square.
      {"10001 blocks", "blocks.cif", many_blocks, "10001 data blocks"},
      // zlib's "<fd:N>: " before its reason is no name of the user's.
      {"gzip cut short", "cut.cif.gz", "\x1f\x8b\x08\x00\x00\x00",
       "cut.cif.gz: damaged gzip data: unexpected end of file"},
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

// Gzip members of `size` bytes `fill`, `count` of them, after `first` (a member
// of its own): a few megabytes that inflate to gigabytes. One member is
// compressed and repeated, so making the bomb costs nothing either.
void write_bomb(const std::string& path, const std::string& first, char fill,
                std::size_t size, int count) {
  const auto member = [](const std::string& text) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, text.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
  };
  std::ofstream out(path, std::ios::binary);
  if (!first.empty())
    out << member(first);
  const std::string zeros = member(std::string(size, fill));
  for (int i = 0; i < count; ++i)
    out << zeros;
}

// An MTZ file header: the stamp, the header location in words, counted from
// 1, and a little-endian machine stamp.
std::string stamp(std::uint32_t location) {
  std::string bytes = "MTZ ";
  for (int i = 0; i < 4; ++i)
    bytes += static_cast<char>((location >> (8 * i)) & 0xff);
  bytes += std::string("\x44\x41\0\0", 4) + std::string(4, '\0');
  return bytes;
}

// Bombs claiming 3 GiB, read in a child whose address space and file sizes
// are capped far below that: a reader that inflated them whole would fail
// there, not merely take long.
TEST_F(ConvertedMtzFileTest, DecompressionBombsAreRefusedEarly) {
  constexpr std::size_t kMember = 16 << 20;
  constexpr int kMembers = 192;  // 3 GiB
  constexpr std::uint64_t kLowLimit = 64 << 20;
  const struct {
    const char* name;
    std::string file, first;
    char fill;
    std::uint64_t limit;
    const char* says;
  } cases[] = {
      {"zeros as MTZ", "zeros.mtz.gz", "", '\0', hoarscan::kDefaultMaxUncompressed,
       "not an MTZ file (no MTZ stamp)"},
      {"a stamp, then zeros", "stamped.mtz.gz", "MTZ ", '\0',
       hoarscan::kDefaultMaxUncompressed,
       "header location 0 (byte -4) lies before the reflection records"},
      {"a header at byte 3996, then zeros", "near.mtz.gz", stamp(1000), '\0',
       hoarscan::kDefaultMaxUncompressed, "far beyond its header at byte 3996"},
      {"a header at 2 GiB, then zeros", "far.mtz.gz", stamp(1 << 29), '\0', kLowLimit,
       "inflates to more than 64 MiB"},
      {"a small mmCIF member, then zeros", "second.cif.gz", block("b", {"F_meas_au"}), '\0',
       hoarscan::kDefaultMaxUncompressed, "not an mmCIF file (a NUL byte at offset"},
      {"a small mmCIF member, then blanks", "blanks.cif.gz", block("b", {"F_meas_au"}), ' ',
       kLowLimit, "inflates to more than 64 MiB"},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file(c.file);
    write_bomb(path, c.first, c.fill, kMember, kMembers);
    ASSERT_LT(std::filesystem::file_size(path), 8u << 20) << c.name;
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(pipe_ends[0]);
#if !defined(__SANITIZE_ADDRESS__)
      const rlimit memory{1ULL << 30, 1ULL << 30};
      setrlimit(RLIMIT_AS, &memory);
#endif
      const rlimit written{256 << 20, 256 << 20};
      setrlimit(RLIMIT_FSIZE, &written);
      signal(SIGXFSZ, SIG_IGN);
      std::string message = "no error";
      try {
        hoarscan::ReflectionData data;
        hoarscan::import_reflection_file(data, path, c.limit);
      } catch (const std::exception& e) {
        message = e.what();
      }
      (void)!write(pipe_ends[1], message.data(), message.size());
      _exit(0);
    }
    close(pipe_ends[1]);
    std::string message;
    char piece[512];
    for (ssize_t got; (got = read(pipe_ends[0], piece, sizeof piece)) > 0;)
      message.append(piece, static_cast<std::size_t>(got));
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << c.name << ": the reader crashed";
    EXPECT_EQ(message.compare(0, path.size(), path), 0) << c.name << ": " << message;
    EXPECT_NE(message.find(c.says), std::string::npos) << c.name << ": " << message;
  }
}

// gzip and zlib write one member; tools that append (cat a.gz b.gz, pigz
// --independent) write several, and the size recorded in the last says
// nothing of the rest.
TEST_F(ConvertedMtzFileTest, GzipInputOfSeveralMembersReadsWhole) {
  const hoarscan::IceReport plain = hoarscan::analyse_file(kData + "/mh_r5a3hsf.ent");
  const std::string text = slurp(kData + "/mh_r5a3hsf.ent");
  const std::string halves[] = {text.substr(0, text.size() / 2),
                                text.substr(text.size() / 2)};
  const std::string path = dir.file("two.ent.gz");
  for (int i = 0; i < 2; ++i) {
    std::ofstream(dir.file("half")) << halves[i];
    gzip(dir.file("half"), dir.file("half.gz"));
    std::ofstream(path, std::ios::binary | std::ios::app) << slurp(dir.file("half.gz"));
  }
  expect_same_report(hoarscan::analyse_file(path), plain, path);
}

// The converted data has no name while it is read, so a run killed outright
// (SIGKILL, a scheduler's limit) leaves nothing in the temporary folder.
TEST_F(ConvertedMtzFileTest, ConvertedDataHasNoNameWhileItIsRead) {
  gzip(kData + "/gemmi_5e5z.mtz", dir.file("small.mtz.gz"));
  for (const std::string& path : {kData + "/mh_r5a3hsf.ent", dir.file("small.mtz.gz")}) {
    const hoarscan::ConvertedMtzFile converted(path);
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path())) << path;
    hoarscan::ReflectionData data;
    data.Import(converted.Path());
    EXPECT_GT(data.GetInfo().num_reflections(), 0) << path;
  }
}

}  // namespace
