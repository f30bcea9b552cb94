// hoarscan-report end to end: the report on the real example, the JSON file
// written whole, the exit statuses, and unmerged files merged; and the two
// things hoarscan itself gained: --help/--version alone, and the warning line
// on an unmerged file.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cctype>  // for std::isdigit
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "mtz_writer.h"
#include "run_program.h"
#include "temp_dir.h"
#include "text_lines.h"

namespace {

namespace fs = std::filesystem;

// The two files stand for the two verdicts in these tests: kExample has ice in rings 2 and 5, and
// kClean has none, so --fail-on-ice tells them apart. The macros must be string literals for the
// paths to be joined at compile time.
const std::string kExample = KESTRIN_EXAMPLES "/xa_A71EV2A-x3186_refine_free.mtz";
const std::string kClean = KESTRIN_TEST_DATA "/rs_HEWL_SSAD_24IDC.mtz";

// The folder handed to run_program is made for this call and is not the working directory, so
// tests can count the files a program leaves in cwd. It is removed on return, when the Outcome
// already holds what is needed.
Outcome run(const std::string& program, const std::vector<std::string>& args,
            const std::string& cwd = ".") {
  const TempDir streams;
  return run_program(program, args, streams, cwd);
}

Outcome report(const std::vector<std::string>& args, const std::string& cwd = ".") {
  return run(HOARSCAN_REPORT_BINARY, args, cwd);
}

// Unmerged observations as integration programs write them: M/ISYM and BATCH
// beside one intensity per observation, each reflection measured twice.
void write_unmerged(const std::string& path) {
  mtzfixture::MtzFile file;
  // ReportMergesAndHoarscanWarns calls asu_reflections with the same arguments to learn how many
  // reflections to expect, so the two calls have to be changed together.
  const auto unique = mtzfixture::asu_reflections(19, file.cell, 3.0);
  mtzfixture::Column isym{"M/ISYM", "Y", 0, {}}, batch{"BATCH", "B", 0, {}};
  mtzfixture::Column value{"I", "J", 0, {}}, sigma{"SIGI", "Q", 0, {}};
  // Each turn adds one entry to hkl and one to every column, which keeps them the same length. The
  // file ends up with twice as many observations as unique reflections.
  for (int pass = 0; pass < 2; ++pass)
    for (std::size_t i = 0; i < unique.size(); ++i) {
      file.hkl.push_back(unique[i]);
      isym.values.push_back(1);
      // The first pass uses images 1 to 50 and the second 101 to 150, which leaves 51 to 100
      // empty. The tests of image ranges depend on that gap.
      batch.values.push_back(static_cast<float>(1 + pass * 100 + i % 50));
      // Intensities spread over 100 to 189 and differ between the passes: for i = 1 the first
      // gives 137 and the second 148. Merging therefore has real averaging to do.
      value.values.push_back(static_cast<float>(100 + (i * 37 + pass * 11) % 90));
      sigma.values.push_back(10);
    }
  // The columns are copied here, so they have to be filled before this line.
  file.columns = {isym, batch, value, sigma};
  mtzfixture::write_mtz(path, file);
}

TEST(HoarscanReport, ExampleForAPerson) {
  // The file alone, with no option, has to give a readable report on standard output and nothing
  // on standard error.
  const Outcome result = report({kExample});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  const auto out = lines(result.out);
  ASSERT_FALSE(out.empty());
  // The reader's banner and progress lines go nowhere.
  EXPECT_EQ(result.out.find("MTZ FILE INFORMATION"), std::string::npos);
  // rfind with position 0 can match at the start only, so this asks whether the line begins with
  // the text. The rest of the line is left open.
  EXPECT_EQ(out[0].rfind(kExample + ": space group C 1 2 1", 0), 0u) << out[0];
  // A ring's line starts with its number right-aligned in four places.
  int ring_lines = 0;
  // Index 3 is the last of the four places, so it holds a digit for ring 2 as well as for ring 25,
  // and the two spaces after it set these lines apart from others that have a digit there. The
  // size is tested first to keep the indexing in range.
  for (const std::string& line : out)
    if (line.size() > 6 && std::isdigit(static_cast<unsigned char>(line[3])) &&
        line.compare(4, 2, "  ") == 0)
      ++ring_lines;
  EXPECT_EQ(ring_lines, 25);
  // Whole lines are searched for, so extra words or a third ring on the line would fail the test.
  EXPECT_NE(
      std::find(out.begin(), out.end(), "ice in rings 2 (3.58-3.75 A), 5 (2.21-2.29 A)"),
      out.end());
  // The excluded range is given from the larger spacing to the smaller and is a little wider than
  // the ring as printed above: 3.58-3.75 becomes 3.76 to 3.58, and 2.21-2.29 becomes 2.30 to 2.20.
  EXPECT_NE(std::find(out.begin(), out.end(), "EXCLUDE_RESOLUTION_RANGE= 3.76 3.58"),
            out.end());
  EXPECT_NE(std::find(out.begin(), out.end(), "EXCLUDE_RESOLUTION_RANGE= 2.30 2.20"),
            out.end());

  // --verbose brings the reader's lines back, on standard error.
  const Outcome verbose = report({"--verbose", kExample});
  EXPECT_NE(verbose.err.find("MTZ FILE INFORMATION"), std::string::npos);
  // The extra lines must not reach the report itself, which another program may be reading.
  EXPECT_EQ(verbose.out, result.out);
}

TEST(HoarscanReport, JsonToAFileAndToStandardOutput) {
  TempDir dir;
  // The relative name has to be taken from the working directory, which is the folder examined
  // below.
  const Outcome to_file = report({kExample, "--json", "report.json"}, dir.path());
  EXPECT_EQ(to_file.status, 0) << to_file.err;
  // The text still goes to standard output; only the JSON file is left behind.
  EXPECT_NE(to_file.out.find("ice in rings 2"), std::string::npos);
  // One entry in the folder means that no temporary file stays beside the finished report.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  const auto json = nlohmann::json::parse(slurp(dir.file("report.json")));
  EXPECT_EQ(json["verdict"], "ice");
  EXPECT_EQ(json["ice_rings"], nlohmann::json::array({2, 5}));
  EXPECT_EQ(json["rings"].size(), 25u);

  // With "-" the JSON takes the place of the text. Parsing the whole output proves it, since a
  // line of text before or after would make parse throw. The option also comes before the file
  // here, so the order is free.
  const Outcome to_stdout = report({"--json", "-", kExample});
  EXPECT_EQ(to_stdout.status, 0);
  EXPECT_EQ(nlohmann::json::parse(to_stdout.out), json);
}

TEST(HoarscanReport, ExitStatus) {
  // Status 3 is kept for ice found under --fail-on-ice, so a script can tell it from a file that
  // could not be read, 1, and from a wrong command line, 2. Without that option, ice still gives
  // 0.
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;  // a part of standard error; empty: nothing at all
  } cases[] = {
      {"ice found", {kExample}, 0, ""},
      {"ice found, --fail-on-ice", {"--fail-on-ice", kExample}, 3, ""},
      {"clean, --fail-on-ice", {"--fail-on-ice", kClean}, 0, ""},
      {"missing file", {"missing.mtz"}, 1, "hoarscan-report: File not found missing.mtz"},
      {"not an MTZ file", {"/etc/hostname"}, 1, "not an MTZ file"},
      {"JSON file not writable",
       {kExample, "--json", "/nonexistent/dir/r.json"},
       1,
       "/nonexistent/dir/r.json"},
      {"ring file missing",
       {"--rings", "missing.txt", kExample},
       1,
       "hoarscan-report: ring file: File not found missing.txt"},
      // Left empty by an unset shell variable: no output may go missing unsaid.
      {"JSON file named empty", {kExample, "--json", ""}, 2, "--json: an empty name"},
      {"ring file named empty", {"--rings", "", kExample}, 2, "--rings: an empty name"},
      {"ring file a folder",
       {"--rings", "/", kExample},
       1,
       "hoarscan-report: ring file: /: a folder, not a file"},
      {"ring file without ranges",
       {"--rings", "/dev/null", kExample},
       1,
       "/dev/null: no ring ranges"},
      {"no file", {}, 2, "no input given"},
      {"unknown option", {"--frobnicate", kExample}, 2, "frobnicate"},
      {"value not a number", {"--jobs", "x", kExample}, 2, "--jobs"},
      // Ice in rings 2 and 5 must never turn into "clean" through the bins.
      {"bin width 0", {"--bin-width", "0", "--fail-on-ice", kExample}, 2, "above 0"},
      {"bin width below 0", {"--bin-width", "-1", kExample}, 2, "above 0"},
      {"bin width nan", {"--bin-width", "nan", kExample}, 2, "above 0"},
      {"bin width inf", {"--bin-width", "inf", kExample}, 2, "above 0"},
      {"bins too wide for the rings", {"--bin-width", "0.5", kExample}, 2, "at most"},
      {"bin width 0 in a batch", {"--bin-width", "0", kExample, kClean}, 2, "above 0"},
      {"timeout below 0", {"--timeout", "-5", kExample, kClean}, 2, "--timeout"},
      {"image ranges below 0",
       {"--image-ranges", "-1", kExample},
       2,
       "--image-ranges: a whole number, at least 0, not -1\n"},
      {"no images per range",
       {"--images-per-range", "0", kExample},
       2,
       "at least 1, not 0\n"},
      {"both kinds of image range",
       {"--image-ranges", "0", "--images-per-range", "20", kExample},
       2,
       "--image-ranges excludes --images-per-range"},
      {"timeout nan", {"--timeout", "nan", kExample, kClean}, 2, "--timeout"},
      {"verbose in a batch", {"-v", kExample, kClean}, 2, "--verbose takes one file"},
      {"JSON and page to one file",
       {kExample, "--json", "same.out", "--html", "same.out"},
       2,
       "--json and --html cannot go to the same file (same.out)"},
      {"page into a folder for one file",
       {kExample, "--html", "."},
       2,
       "--html takes a file for one input; . is a folder"},
      {"JSON into a folder for one file",
       {kExample, "--json", "/"},
       2,
       "--json takes a file"},
      {"a page's name for the pages of several files",
       {"--html", "Survey.HTML", kExample, kClean},
       2,
       "Survey.HTML is named like a file"},
      {"a report's name for the reports of several files",
       {"--json", "out/all.json", kExample, kClean},
       2,
       "out/all.json is named like a file"},
      {"a report's name beside a table of one file",
       {kExample, "--table", "rings.tsv", "--json", "out.json"},
       2,
       "with --table (a batch) --json takes a folder"},
      {"image ranges on merged data",
       {"--image-ranges", "4", kClean},
       0,
       "apply to unmerged input; " + kClean + " holds merged reflections"},
      {"JSON and page to standard output",
       {kExample, "--json", "-", "--html", "/proc/self/fd/1"},
       2,
       "cannot go to the same file"},
  };
  for (const auto& c : cases) {
    const Outcome result = report(c.args);
    EXPECT_EQ(result.status, c.status) << c.name << ": " << result.err;
    // An empty text cannot be searched for, as find would succeed on any output, so it is taken to
    // mean complete silence.
    if (c.err.empty()) {
      EXPECT_EQ(result.err, "") << c.name;
    } else {
      EXPECT_NE(result.err.find(c.err), std::string::npos) << c.name << ": " << result.err;
    }
    // After a failure, standard output has to be empty so that a reader does not take a partial
    // report for a whole one. The message starts with the program's name. Status 3 is left out
    // because it is a finding, not a failure.
    if (c.status == 1 || c.status == 2) {
      EXPECT_EQ(result.out, "") << c.name;
      EXPECT_EQ(result.err.rfind("hoarscan-report: ", 0), 0u) << c.name << ": " << result.err;
    }
  }
}

// A folder holding only files a folder search skips runs an empty batch, which
// must say so rather than pass for a clean run.
// An output named like an input (`--json "$in"`, a slip in a script) would
// replace the user's reflection file, list or ring file with the report:
// refused, all kept.
TEST(HoarscanReport, AnOutputNamingAnInputIsRefused) {
  // The cases cover the input itself, a link to it, one of several inputs, the list of inputs and
  // the ring file. In each, the name given to the output option leads to a file the same run
  // reads.
  const struct {
    const char* name;
    std::vector<std::string> args;  // in.mtz and other.mtz in the folder
    std::string err;
  } cases[] = {
      {"JSON over the input", {"in.mtz", "--json", "in.mtz"}, "--json names the input"},
      {"page through a link", {"in.mtz", "--html", "link.mtz"}, "--html names the input"},
      {"summary over an input",
       {"in.mtz", "other.mtz", "--summary", "other.mtz"},
       "--summary names an input, other.mtz"},
      {"ring table over an input",
       {"in.mtz", "other.mtz", "--table", "in.mtz"},
       "--table names an input, in.mtz"},
      {"summary over the list of inputs",
       {"--files-from", "list.txt", "--summary", "list.txt"},
       "--summary names the --files-from file, list.txt"},
      {"JSON over the ring file",
       {"in.mtz", "--rings", "rings.txt", "--json", "rings.txt"},
       "--json names the --rings file, rings.txt"},
  };
  for (const auto& c : cases) {
    // Fresh copies for each case, so a file damaged in one cannot affect the next, and the shared
    // test data are not at risk.
    TempDir dir;
    fs::copy_file(kExample, dir.file("in.mtz"));
    fs::copy_file(kClean, dir.file("other.mtz"));
    // Has a different name from in.mtz but leads to the same file, so comparing names would let it
    // through.
    fs::create_symlink("in.mtz", dir.file("link.mtz"));
    const std::string list = "in.mtz\nother.mtz\n", rings = "0.07 0.08\n";
    std::ofstream(dir.file("list.txt")) << list;
    std::ofstream(dir.file("rings.txt")) << rings;
    const Outcome result = report(c.args, dir.path());
    // A usage error: the clash can be seen from the command line before the analysis starts.
    EXPECT_EQ(result.status, 2) << c.name;
    EXPECT_NE(result.err.find(c.err), std::string::npos) << c.name << ": " << result.err;
    // Compared whole, without printing megabytes of the report on a failure.
    EXPECT_TRUE(slurp(dir.file("in.mtz")) == slurp(kExample)) << c.name << ": in.mtz written";
    EXPECT_TRUE(slurp(dir.file("other.mtz")) == slurp(kClean))
        << c.name << ": other.mtz written";
    EXPECT_EQ(slurp(dir.file("list.txt")), list) << c.name;
    EXPECT_EQ(slurp(dir.file("rings.txt")), rings) << c.name;
  }
}

TEST(HoarscanReport, AFolderWithNothingToAnalyseIsNamed) {
  const TempDir dir;
  // The suffix alone does not make it an input. Its content is what keeps it out, which leaves the
  // folder with nothing to analyse.
  std::ofstream(dir.file("shelx.hkl")) << "   1   0   0  123.4   5.6\n";  // not XDS
  const Outcome result = report({dir.path()});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.err.find("hoarscan-report: no input files found"), std::string::npos)
      << result.err;
}

// Each option on a file that has what it names, and a name it lacks: exit 1
// with what the file holds; labels of a wrong count are a usage error.
TEST(HoarscanReport, ColumnsDatasetAndBlockChosenByName) {
  // The suffix .ent says nothing of the format, yet the file is read as mmCIF and has the block
  // r5a3hsf. It serves for the cases on blocks, the XDS file for the one on unmerged data.
  const std::string cif = KESTRIN_TEST_DATA "/mh_r5a3hsf.ent";
  const std::string xds = KESTRIN_TEST_DATA "/unmerged/careless_XDS_ASCII.HKL";
  // Each case has to give the file as its first argument, because the check puts args[0] in front
  // of out_start. An empty out_start means that the output is not compared.
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out_start;  // of the data line after the file's name
    std::string err;
  } cases[] = {
      {"the automatic choice",
       {kClean},
       0,
       ": space group P 43 21 2, cell volume 238031 A^3, "
       "mean intensities IMEAN/SIGIMEAN, ",
       ""},
      {"anomalous pairs by label",
       {kClean, "--labels", "I(+),SIGI(+),I(-),SIGI(-)"},
       0,
       ": space group P 43 21 2, cell volume 238031 A^3, anomalous pairs I(+)/SIGI(+), "
       "I(-)/SIGI(-), ",
       ""},
      {"a dataset by name",
       {kClean, "--dataset", "reciprocalspaceship"},
       0,
       ": space group P 43 21 2, cell volume 238031 A^3, mean intensities IMEAN/SIGIMEAN, ",
       ""},
      {"a label the file lacks",
       {kClean, "--labels", "FP,SIGFP"},
       1,
       "",
       "hoarscan-report: " + kClean +
           ": no column FP; the columns: FreeR_flag (I), IMEAN (J), "
           "SIGIMEAN (Q), "
           "I(+) (K), SIGI(+) (M), I(-) (K), SIGI(-) (M), N(+) (I), N(-) (I)\n"},
      {"a dataset the file lacks",
       {kClean, "--dataset", "native"},
       1,
       "",
       "hoarscan-report: " + kClean +
           ": no dataset native; the datasets: "
           "reciprocalspaceship/reciprocalspaceship\n"},
      {"three labels",
       {kClean, "--labels", "IMEAN,SIGIMEAN,I(+)"},
       2,
       "",
       "hoarscan-report: --labels \"IMEAN,SIGIMEAN,I(+)\": give VALUE,SIGMA or "
       "VALUE(+),SIGMA(+),VALUE(-),SIGMA(-)\n"},
      {"a block of an MTZ file",
       {kClean, "--block", "r5a3hsf"},
       1,
       "",
       "hoarscan-report: " + kClean +
           ": an MTZ file has no data blocks; a block is named "
           "for mmCIF input only\n"},
      {"the mmCIF block by name",
       {cif, "--block", "r5a3hsf"},
       0,
       ": space group P 21 21 21, cell volume 293228 A^3, amplitudes FP/SIGFP, ",
       ""},
      {"an mmCIF block the file lacks",
       {cif, "--block", "r5a3h"},
       1,
       "",
       "hoarscan-report: " + cif + ": no data block r5a3h; the blocks: r5a3hsf\n"},
      {"labels for unmerged observations",
       {xds, "--labels", "I,SIGI"},
       1,
       "",
       "hoarscan-report: " + xds +
           ": unmerged observations are read as gemmi reads them; "
           "labels, a dataset or a block are chosen in merged files only\n"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = report(c.args);
    EXPECT_EQ(outcome.status, c.status) << c.name;
    // Compared whole, unlike in ExitStatus: the list of what the file does hold is the useful part
    // of the message, and a successful choice has to be silent.
    EXPECT_EQ(outcome.err, c.err) << c.name;
    if (!c.out_start.empty()) {
      // Only the start of the line is cut out and compared, up to the end of out_start. What
      // follows, such as counts of reflections, may change without breaking these cases.
      EXPECT_EQ(outcome.out.substr(0, c.args[0].size() + c.out_start.size()),
                c.args[0] + c.out_start)
          << c.name;
    }
  }
}

// A stream named as the target is written through its descriptor: a rename
// would put the document in a new file and leave the log, or what the shell
// reads, without it.
TEST(HoarscanReport, JsonAndPageToStreamsAreAppendedNeverRenamedOver) {
  const TempDir expected_dir;
  // Writes both documents to ordinary files once, to have the exact bytes that the streams must
  // receive. The text printed by the same run is the third part expected.
  const Outcome files = report({kExample, "--json", expected_dir.file("r.json"), "--html",
                                expected_dir.file("p.html")});
  ASSERT_EQ(files.status, 0) << files.err;
  const std::string json = slurp(expected_dir.file("r.json"));
  const std::string page = slurp(expected_dir.file("p.html"));
  const std::string text = files.out;

  // A stream reached by a link or through /proc gets the document besides the text, JSON first. A
  // "-" means that the document replaces the text, so the last case expects the page alone.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string out, err;  // after "earlier\n", what each log holds
  } cases[] = {
      {"JSON to a link such as /dev/stdout", {"--json", "stdout"}, json + text, ""},
      {"JSON to /proc/self/fd/1", {"--json", "/proc/self/fd/1"}, json + text, ""},
      {"page to a link such as /dev/stderr", {"--html", "stderr"}, text, page},
      {"page to -", {"--html", "-"}, page, ""},
  };
  for (const auto& c : cases) {
    const TempDir dir;
    // The logs start with a line of their own and are opened for appending. Were the target
    // renamed over or truncated, that line would be gone.
    std::ofstream(dir.file("out.log")) << "earlier\n";
    std::ofstream(dir.file("err.log")) << "earlier\n";
    // Our own, like the system's /dev/stdout and /dev/stderr, which a faulty
    // writer run as root would replace for the whole machine.
    fs::create_symlink("/proc/self/fd/1", dir.file("stdout"));
    // These links lead to whatever the running program has as its descriptors 1 and 2, here the
    // two logs.
    fs::create_symlink("/proc/self/fd/2", dir.file("stderr"));
    std::string command =
        "cd '" + dir.path() + "' && '" HOARSCAN_REPORT_BINARY "' '" + kExample + "'";
    for (const std::string& arg : c.args)
      command += " '" + arg + "'";
    // Added last, so that it applies to the report program and not to the cd before it.
    command += " >>out.log 2>>err.log";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;
    EXPECT_EQ(slurp(dir.file("out.log")), "earlier\n" + c.out) << c.name;
    EXPECT_EQ(slurp(dir.file("err.log")), "earlier\n" + c.err) << c.name;
    // The two logs and the two links make 4. A fifth entry would be a leftover temporary file or a
    // file really named "-".
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4)
        << c.name << ": a file beside the logs (named '-'?)";
  }
}

TEST(HoarscanReport, HelpAndVersion) {
  const Outcome help = report({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--fail-on-ice"), std::string::npos);
  EXPECT_NE(help.out.find("Exit status:\n  0  "), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--timeout SECONDS"), std::string::npos) << help.out;
  for (const std::string& line : lines(help.out)) {
    // Fits a terminal of the usual 80 columns without wrapping.
    EXPECT_LE(line.size(), 80u) << line;
    // These are the type names CLI11 prints by default. The help has to name the value in the
    // user's terms, as in --timeout SECONDS.
    for (const char* cli11_name : {"TEXT", "UINT", "FLOAT", "NONNEGATIVE", "POSITIVE"})
      EXPECT_EQ(line.find(cli11_name), std::string::npos) << line;
  }
  const Outcome version = report({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("hoarscan-report ", 0), 0u) << version.out;
  // Text that could not be written is no success, as for a report.
  for (const char* option : {"--help", "--version"}) {
    // Writing to /dev/full fails as on a full disk. Buffered output may not meet the error until
    // it is flushed, so the program has to check after flushing to be able to return 1.
    const std::string command =
        std::string("'" HOARSCAN_REPORT_BINARY "' ") + option + " >/dev/full 2>/dev/null";
    const int raw = std::system(command.c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1) << option;
  }
}

TEST(Unmerged, ReportMergesAndHoarscanWarns) {
  TempDir dir;
  write_unmerged(dir.file("unmerged.mtz"));
  // The number of distinct reflections in the file just written, worked out anew so that no count
  // is fixed in the test.
  const std::size_t unique =
      mtzfixture::asu_reflections(19, mtzfixture::MtzFile().cell, 3.0).size();
  const Outcome merged_on_the_fly = report({dir.file("unmerged.mtz")});
  EXPECT_EQ(merged_on_the_fly.status, 0) << merged_on_the_fly.err;
  // The report merges the observations itself, so it has no reason to warn, whereas hoarscan does
  // below.
  EXPECT_EQ(merged_on_the_fly.err, "");
  const auto out = lines(merged_on_the_fly.out);
  ASSERT_FALSE(out.empty());
  // Two passes over images 1-50 and 101-150.
  const std::string data_line = dir.file("unmerged.mtz") + ": unmerged MTZ, " +
                                std::to_string(2 * unique) + " observations on 100 images " +
                                "merged to " + std::to_string(unique) + " reflections; ";
  EXPECT_EQ(out[0].rfind(data_line, 0), 0u) << out[0];
  // With no option given, the report divides the images into 10 ranges.
  EXPECT_NE(merged_on_the_fly.out.find("\nBy image range (10 ranges,"), std::string::npos);

  // Ranges of 50 images over 1-150: 1-50 and 101-150 hold observations.
  const Outcome by_images = report({dir.file("unmerged.mtz"), "--images-per-range", "50"});
  EXPECT_EQ(by_images.status, 0) << by_images.err;
  EXPECT_NE(by_images.out.find("\nBy image range (2 ranges,"), std::string::npos);
  EXPECT_NE(by_images.out.find("\n101-150 "), std::string::npos) << by_images.out;
  // Zero is a valid number of ranges and leaves the section out, unlike -1, which is refused
  // below.
  const Outcome none = report({dir.file("unmerged.mtz"), "--image-ranges", "0"});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out.find("By image range"), std::string::npos);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--image-ranges", "-1"}, {"--images-per-range", "0"}}) {
    // The file goes first and the option pair after it, so each call is complete but for the value
    // that is out of range.
    std::vector<std::string> call{dir.file("unmerged.mtz")};
    call.insert(call.end(), args.begin(), args.end());
    EXPECT_EQ(report(call).status, 2) << args[0] << " " << args[1];
  }

  // hoarscan keeps its table and exit status, with one warning line.
  const Outcome table = run(HOARSCAN_BINARY, {dir.file("unmerged.mtz")}, dir.path());
  EXPECT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find("IceringID\tScoreLowest"), std::string::npos);
  const auto warnings = lines(table.err);
  // Exactly one line, fatal because the next checks read it.
  ASSERT_EQ(warnings.size(), 1u) << table.err;
  EXPECT_EQ(warnings[0].rfind("Warning: ", 0), 0u) << warnings[0];
  EXPECT_NE(warnings[0].find("unmerged"), std::string::npos) << warnings[0];

  // A merged file that keeps an ISYM column (and no BATCH) is not unmerged.
  mtzfixture::MtzFile merged;
  // One row for each reflection, without a second pass, so there is nothing to merge although the
  // ISYM column is there.
  merged.hkl = mtzfixture::asu_reflections(19, merged.cell, 3.0);
  merged.columns = {{"ISYM", "Y", 0, std::vector<float>(merged.hkl.size(), 1)},
                    {"IMEAN", "J", 0, std::vector<float>(merged.hkl.size(), 100)},
                    {"SIGIMEAN", "Q", 0, std::vector<float>(merged.hkl.size(), 10)}};
  // Index 1 is IMEAN. The intensities run from 100 to 116 in place of one constant: row 20 gets
  // 100 + 20 % 17 = 103.
  for (std::size_t i = 0; i < merged.hkl.size(); ++i)
    merged.columns[1].values[i] += static_cast<float>(i % 17);
  mtzfixture::write_mtz(dir.file("merged.mtz"), merged);
  const Outcome accepted = report({dir.file("merged.mtz")});
  EXPECT_EQ(accepted.status, 0) << accepted.err;
  // Silence is the point here: a test for unmerged data that looked at the ISYM column alone would
  // warn.
  EXPECT_EQ(run(HOARSCAN_BINARY, {dir.file("merged.mtz")}, dir.path()).err, "");
}

TEST(Hoarscan, HelpAndVersionAsTheOnlyArgument) {
  // hoarscan takes a file name and an optional output directory, so these words count as options
  // only when nothing else is given.
  TempDir dir;
  const Outcome help = run(HOARSCAN_BINARY, {"--help"}, dir.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  // at(0) throws on empty output, which fails the test and does not read past the end.
  EXPECT_EQ(lines(help.out).at(0), "Usage: hoarscan mtz-filename [output-directory]");
  for (const std::string& line : lines(help.out))
    EXPECT_LE(line.size(), 80u) << line;
  // The short form has to give the same text as the long one.
  EXPECT_EQ(run(HOARSCAN_BINARY, {"-h"}, dir.path()).out, help.out);
  const Outcome version = run(HOARSCAN_BINARY, {"--version"}, dir.path());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("hoarscan ", 0), 0u) << version.out;
  EXPECT_EQ(lines(version.out).size(), 1u);
  // Beside another argument it is a file name as before: the output directory
  // is made and the missing input reported.
  const Outcome file = run(HOARSCAN_BINARY, {"--help", "out"}, dir.path());
  EXPECT_EQ(file.status, 1);
  EXPECT_EQ(file.err, "Exception encountered: File not found --help\n");
  EXPECT_TRUE(fs::is_directory(dir.file("out")));
  // The directory is there but empty, since the run ended before it had a result to write.
  EXPECT_TRUE(fs::is_empty(dir.path() + "/out"));
}

}  // namespace
