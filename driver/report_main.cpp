// Command-line entry: hoarscan-report FILE.mtz [--json FILE] [--html FILE] [--fail-on-ice]
// Prints the verdict on one file for a person: the data, a call on each
// built-in ice ring, the file's verdict and the ranges to exclude.
// Exit status: 0 whatever the verdict, 1 when the analysis failed, 2 after a
// usage error, 3 with --fail-on-ice for a file with ice.
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "report/ice_report.h"
#include "report/report_html.h"
#include "report/report_writers.h"
#include "util/atomic_file.h"
#include "util/stdout_to_stderr.h"

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kIceFound = 3;

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Ice-ring contamination in a merged MTZ file: a call on each ice ring, "
               "the verdict and the resolution ranges to exclude."};
  app.set_version_flag("--version", std::string("hoarscan-report ") +
                                        hoarscan::kestrin_version());
  std::string input;
  std::string json_path;
  std::string html_path;
  bool verbose = false;
  bool fail_on_ice = false;
  hoarscan::ReportOptions options;
  app.add_option("file", input, "merged MTZ file")->required();
  app.add_option("--json", json_path, "write the report as JSON to FILE ('-': stdout)");
  app.add_option("--html", html_path, "write the report as a self-contained page to FILE");
  app.add_flag("--fail-on-ice", fail_on_ice, "exit with status 3 when ice is found");
  app.add_flag("-v,--verbose", verbose, "show the reader's banner and progress on stderr");
  app.add_option("--bin-width", options.bin_width, "bin width in 1/d (1/A)")
      ->capture_default_str();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 exits 0 for --help and --version and 106-ish for errors; usage errors
    // are 2 like the Unix tools'.
    const int code = app.exit(e);
    return code == 0 ? kSuccess : 2;
  }
  if (verbose)
    options.log = &std::cerr;

  try {
    // The CCP4 library prints its warnings on standard output, which holds the
    // report alone (and may be the JSON a pipeline parses).
    const hoarscan::IceReport report = [&] {
      const hoarscan::StdoutToStderr guard;
      return hoarscan::analyse_file(input, options);
    }();
    if (!html_path.empty())
      hoarscan::write_file_atomically(html_path, hoarscan::report_html(report));
    if (json_path == "-") {
      std::cout << hoarscan::report_json(report) << std::flush;
    } else {
      if (!json_path.empty())
        hoarscan::write_file_atomically(json_path, hoarscan::report_json(report));
      std::cout << hoarscan::report_text(report) << std::flush;
    }
    if (!std::cout) {
      std::cerr << "hoarscan-report: cannot write to standard output" << std::endl;
      return kFailure;
    }
    return fail_on_ice && report.verdict == hoarscan::Verdict::kIce ? kIceFound : kSuccess;
  } catch (const std::exception& e) {
    std::cerr << "hoarscan-report: " << e.what() << std::endl;
    return kFailure;
  }
}
