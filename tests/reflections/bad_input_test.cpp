// Files that are not good MTZ files, each read by the ReflectionData constructor in
// a child process, so that a crash, an abort or a hang inside the reader fails one
// case instead of the whole program. Checked: how the child ended, and what it
// printed on which stream.
#include "reflections/reflection_data.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "file_bytes.h"
#include "mtz_writer.h"
#include "temp_dir.h"

namespace {

using mtzfixture::kMissing;

constexpr unsigned kChildSeconds = 20;         // far beyond a read of these files
constexpr rlim_t kOutputLimit = 1 << 20;       // a looping reader cannot fill the disk
constexpr rlim_t kMemoryLimit = 2000UL << 20;  // nor the memory
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLimitMemory = false;  // the sanitizer reserves far more address space
#else
constexpr bool kLimitMemory = true;
#endif

const std::string kReaderFailed = "CCP4MTZfile: open_read - File missing or corrupted: ";

enum class Ending { kConstructed, kReaderFailure, kStandardException, kOther, kNoExit };

const char* describe(Ending ending) {
  switch (ending) {
    case Ending::kConstructed:
      return "constructed";
    case Ending::kReaderFailure:
      return "Clipper's failure left the constructor";
    case Ending::kStandardException:
      return "a standard exception left the constructor";
    case Ending::kOther:
      return "something else left the constructor";
    case Ending::kNoExit:
      return "killed, aborted or hung";
  }
  return "";
}

struct ChildRun {
  Ending ending = Ending::kNoExit;
  std::string out, err;
  std::string flags;  // "F I A" as 0/1 when constructed
  std::string what;   // the description of a standard exception
};

// Constructs a ReflectionData from the path in a child process with its standard
// streams sent to files.
ChildRun construct_in_child(const std::string& path, const TempDir& scratch) {
  const std::string out_path = scratch.file("stdout.txt");
  const std::string err_path = scratch.file("stderr.txt");
  const std::string flags_path = scratch.file("flags.txt");
  const std::string what_path = scratch.file("what.txt");
  std::cout.flush();
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit output{kOutputLimit, kOutputLimit};
    setrlimit(RLIMIT_FSIZE, &output);
    const rlimit memory{kMemoryLimit, kMemoryLimit};
    if (kLimitMemory)
      setrlimit(RLIMIT_AS, &memory);
    alarm(kChildSeconds);
    int status = 0;
    try {
      const hoarscan::ReflectionData data(path);
      std::ofstream(flags_path) << data.FSigFExists() << ' ' << data.ISigIExists() << ' '
                                << data.ISigIAnomExists();
    } catch (const clipper::Message_fatal&) {
      status = 1;
    } catch (const std::exception& e) {
      std::ofstream(what_path) << e.what();
      status = 2;
    } catch (...) {
      status = 3;
    }
    std::cout.flush();
    std::fflush(nullptr);
    _exit(status);
  }
  ChildRun run;
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) {
    const int code = WEXITSTATUS(status);
    run.ending = code == 0   ? Ending::kConstructed
                 : code == 1 ? Ending::kReaderFailure
                 : code == 2 ? Ending::kStandardException
                             : Ending::kOther;
  }
  run.out = slurp(out_path);
  run.err = slurp(err_path);
  run.flags = slurp(flags_path);
  run.what = slurp(what_path);
  std::filesystem::remove(flags_path);
  std::filesystem::remove(what_path);
  return run;
}

// Byte offset of the header block, which follows the reflection records: the
// second word of the file gives its position in 4-byte words, counted from 1.
std::size_t header_offset(const std::string& mtz) {
  std::int32_t words = 0;
  std::memcpy(&words, mtz.data() + 4, sizeof(words));
  return static_cast<std::size_t>(words - 1) * 4;
}

// A file that is read: what standard output holds (the whole text, or a part of
// it) and the presence flags. Nothing goes to standard error.
struct ReadCase {
  std::string name;
  std::string path;
  std::string out;
  bool out_exact;
  std::string flags;
};

void check_read(const ReadCase& c, const ChildRun& run) {
  EXPECT_EQ(describe(run.ending), std::string(describe(Ending::kConstructed)))
      << c.name << " " << run.what;
  if (c.out_exact) {
    EXPECT_EQ(run.out, c.out) << c.name;
  } else {
    EXPECT_NE(run.out.find(c.out), std::string::npos) << c.name << ":\n" << run.out;
  }
  EXPECT_EQ(run.err, "") << c.name;
  EXPECT_EQ(run.flags, c.flags) << c.name;
}

// A file that is refused, in one of two ways: by Clipper's reader, whose failure
// leaves the constructor after the CCP4 library's signal lines on standard output
// and Clipper's line on standard error; or by a check of the file before the
// reader opens it, whose standard exception names the path and what is wrong, with
// nothing printed.
struct RefusedCase {
  std::string name;
  std::string path;
  std::string reader_signal;  // a part of the CCP4 library's lines
};

void check_refused(const RefusedCase& c, const ChildRun& run) {
  EXPECT_EQ(run.out.find("MTZ FILE INFORMATION"), std::string::npos)
      << c.name << ": a banner for a file that was refused";
  EXPECT_EQ(run.flags, "") << c.name;
  if (run.ending == Ending::kStandardException) {
    EXPECT_EQ(run.what.rfind(c.path + ": ", 0), 0u) << c.name << ": " << run.what;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_EQ(run.err, "") << c.name;
    return;
  }
  ASSERT_EQ(describe(run.ending), std::string(describe(Ending::kReaderFailure))) << c.name;
  EXPECT_NE(run.out.find(c.reader_signal), std::string::npos) << c.name << ":\n" << run.out;
  EXPECT_EQ(run.err, kReaderFailed + c.path + "\n") << c.name;
}

TEST(BadInput, EachFileGetsAMessageAndEndsTheConstructorCleanly) {
  TempDir dir;
  const std::string good_path = dir.file("good.mtz");
  mtzfixture::write_mtz(good_path, mtzfixture::small_file(5.0));
  const std::string good = slurp(good_path);
  const std::size_t header = header_offset(good);
  ASSERT_GT(header, 80u);
  ASSERT_LT(header, good.size());
  const auto cut = [&](const std::string& name, std::size_t length) {
    std::ofstream(dir.file(name), std::ios::binary) << good.substr(0, length);
    return dir.file(name);
  };
  std::ofstream(dir.file("empty.mtz"));
  std::ofstream(dir.file("text.mtz")) << "H K L IMEAN SIGIMEAN\n1 2 3 10.5 1.5\n";
  std::filesystem::create_directory(dir.file("folder.mtz"));

  mtzfixture::MtzFile centric = mtzfixture::small_file(5.0);
  centric.spacegroup = 2;  // P -1
  centric.hkl = {{1, 2, 3}};
  centric.columns = {{"IMEAN", "J", 0, {1.0f}}, {"SIGIMEAN", "Q", 0, {0.5f}}};
  mtzfixture::write_mtz(dir.file("centric.mtz"), centric);

  mtzfixture::MtzFile unusable = mtzfixture::small_file(5.0);
  unusable.columns = {{"FreeR_flag", "I", 0, std::vector<float>(unusable.hkl.size(), 1.0f)},
                      {"DANO", "D", 0, std::vector<float>(unusable.hkl.size(), 1.0f)}};
  mtzfixture::write_mtz(dir.file("unusable.mtz"), unusable);

  mtzfixture::MtzFile all_missing = mtzfixture::small_file(5.0);
  for (mtzfixture::Column& column : all_missing.columns)
    column.values.assign(column.values.size(), kMissing);
  mtzfixture::write_mtz(dir.file("all_missing.mtz"), all_missing);

  const std::string missing = dir.file("absent.mtz");
  const ReadCase read_cases[] = {
      {"missing file", missing,
       "Exception caught in ReflectionData constructor: File not found " + missing + "\n",
       true, "0 0 0"},
      {"centrosymmetric space group", dir.file("centric.mtz"),
       "Exception caught in ReflectionData constructor: Centrosymmetric space group.\n", true,
       "0 0 0"},
      {"no usable columns", dir.file("unusable.mtz"),
       "\nFailed reading intensity columns: 0\n"
       "\nFailed on reading I(+) and I(-) columns: \n"
       "\nFailed on reading intensity columns: \n",
       false, "0 0 0"},
      {"all values missing", dir.file("all_missing.mtz"),
       "\nReading intensity columns: IMEAN and SIGIMEAN\n", false, "0 1 0"},
  };
  for (const ReadCase& c : read_cases)
    check_read(c, construct_in_child(c.path, dir));

  const std::string read_failed = ">>>>>> CCP4 library signal mtz:Read failed (Error)";
  const RefusedCase refused_cases[] = {
      {"empty file", dir.file("empty.mtz"), read_failed},
      {"text file", dir.file("text.mtz"),
       ">>>>>> CCP4 library signal mtz:File not identified as MTZ (Error)"},
      {"cut inside the file stamp", cut("cut10.mtz", 10), read_failed},
      {"cut inside the first reflection records", cut("cut100.mtz", 100), read_failed},
      {"cut halfway through the reflection records", cut("cut_half.mtz", header / 2),
       read_failed},
      {"cut where the header block starts", cut("cut_header.mtz", header), read_failed},
      {"directory", dir.file("folder.mtz"), "Is a directory"},
  };
  for (const RefusedCase& c : refused_cases)
    check_refused(c, construct_in_child(c.path, dir));
}

TEST(BadInput, UnreadableFileIsRefused) {
  TempDir dir;
  const std::string path = dir.file("locked.mtz");
  mtzfixture::write_mtz(path, mtzfixture::small_file(5.0));
  chmod(path.c_str(), 0);
  if (std::ifstream(path).is_open())
    GTEST_SKIP() << "running with the right to read any file (root?)";
  check_refused({"unreadable file", path, ">>>>>> CCP4 library signal"},
                construct_in_child(path, dir));
}

// Cut inside the header block, the CCP4 library reads on past the end of the file
// for ever, printing a "Bad mode" signal line each time. A file without reflections
// has the resolution record 999 0, so Clipper generates a list out to 0.1 A until
// the memory runs out. The check of the file before the reader refuses both.
TEST(BadInput, HeaderCutShortOrNoReflectionsEndsWithoutHanging) {
  TempDir dir;
  const std::string good_path = dir.file("good.mtz");
  mtzfixture::write_mtz(good_path, mtzfixture::small_file(5.0));
  const std::string good = slurp(good_path);
  const std::size_t header = header_offset(good);
  const auto cut = [&](const std::string& name, std::size_t length) {
    std::ofstream(dir.file(name), std::ios::binary) << good.substr(0, length);
    return dir.file(name);
  };
  mtzfixture::MtzFile empty_list = mtzfixture::small_file(5.0);
  empty_list.hkl.clear();
  for (mtzfixture::Column& column : empty_list.columns)
    column.values.clear();
  mtzfixture::write_mtz(dir.file("no_reflections.mtz"), empty_list);

  const std::pair<std::string, std::string> cases[] = {
      {"cut one record into the header", cut("cut_h1.mtz", header + 80)},
      {"cut halfway through the header", cut("cut_h2.mtz", (header + good.size()) / 2)},
      {"last header record missing", cut("cut_h3.mtz", good.size() - 80)},
      {"no reflections", dir.file("no_reflections.mtz")},
  };
  for (const auto& [name, path] : cases) {
    const ChildRun run = construct_in_child(path, dir);
    check_refused({name, path, ">>>>>> CCP4 library signal"}, run);
    EXPECT_LT(run.out.size(), 4096u) << name;
  }
}

}  // namespace
