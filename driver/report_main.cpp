// Command-line entry: hoarscan-report FILE.mtz [--json FILE] [--html FILE] [--fail-on-ice]
// Prints the verdict on one file for a person: the data, a call on each
// built-in ice ring, the file's verdict and the ranges to exclude.
// Exit status: 0 whatever the verdict, 1 when the analysis failed, 2 after a
// usage error, 3 with --fail-on-ice for a file with ice.
// With more than one input (or a folder, a list, or a table option) it runs a
// batch and writes the summary and ring tables instead, with --html and --json
// a page and a report per file in folders; --merge joins tables.
#include <unistd.h>  // for isatty

#include <cctype>    // for std::tolower
#include <charconv>  // for std::from_chars
#include <cmath>     // for std::isfinite
#include <csignal>   // for std::raise after an interrupted batch

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "batch/batch_runner.h"
#include "batch/input_list.h"
#include "batch/result_tables.h"
#include "driver/cli_style.h"
#include "driver/exit_status.h"
#include "facade/analyse_file.h"
#include "report/report_html.h"
#include "report/report_writers.h"
#include "report/ring_calls.h"
#include "util/atomic_file.h"
#include "util/standard_streams.h"
#include "util/stdout_to_stderr.h"
#include "util/text_utils.h"
#include "util/write_target.h"

namespace {

using hoarscan::kExitFailure;
using hoarscan::kExitSuccess;
using hoarscan::kExitUsageError;
constexpr int kIceFound = 3;

// True for a name ending (in any case) in .html or .htm (`page`), or .json.
bool named_like_file(const std::string& path, bool page) {
  std::string name = std::filesystem::path(path).filename().string();
  for (char& c : name)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto ends_with = [&name](const std::string& tail) {
    return name.size() > tail.size() &&
           name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
  };
  return page ? ends_with(".html") || ends_with(".htm") : ends_with(".json");
}

// A name given empty (`--json "$UNSET"`) would pass for the option left out
// and the output would go missing without a word.
CLI::Validator named() {
  return CLI::Validator(
      [](std::string& text) { return text.empty() ? "an empty name" : std::string(); }, "");
}

// A whole number of at least `minimum`, said in those words when it is not:
// CLI11's own range checks print the largest double in full and add their
// names to the value name (N:POSITIVE).
CLI::Validator whole_number_at_least(long minimum) {
  return CLI::Validator(
      [minimum](std::string& text) {
        long value = 0;
        const char* end = text.data() + text.size();
        const auto [rest, error] = std::from_chars(text.data(), end, value);
        if (error != std::errc() || rest != end || value < minimum)
          return "a whole number, at least " + std::to_string(minimum) + ", not " + text;
        return std::string();
      },
      "");
}

// The widest bin width accepted, rounded down to what the help shows.
std::string widest_bin_text() {
  std::ostringstream text = hoarscan::classic_stream();
  text << std::floor(hoarscan::max_bin_width() * 1e5) / 1e5;
  return text.str();
}

int merge(const std::vector<std::string>& tables) {
  try {
    std::vector<std::string> dropped;
    hoarscan::merge_tables(tables, std::cout, &dropped);
    for (const std::string& note : dropped)
      std::cerr << "hoarscan-report: " << note << std::endl;
    std::cout.flush();
    if (!std::cout) {
      std::cerr << "hoarscan-report: cannot write to standard output" << std::endl;
      return kExitFailure;
    }
    return kExitSuccess;
  } catch (const std::exception& e) {
    std::cerr << "hoarscan-report: " << e.what() << std::endl;
    return kExitFailure;
  }
}

int batch(std::vector<std::string> inputs, const std::string& files_from,
          hoarscan::BatchOptions options) {
  try {
    // Inputs left out (a refused list line, a folder that cannot be searched)
    // are named before the batch starts, and make it a failure.
    std::vector<std::string> left_out;
    if (files_from == "-") {
      for (std::string& path : hoarscan::read_path_list(std::cin, "standard input", left_out))
        inputs.push_back(std::move(path));
    } else if (!files_from.empty()) {
      std::ifstream list(files_from);
      if (!list) {
        std::cerr << "hoarscan-report: " << files_from << ": cannot be read" << std::endl;
        return kExitFailure;
      }
      for (std::string& path : hoarscan::read_path_list(list, files_from, left_out))
        inputs.push_back(std::move(path));
    }
    const std::vector<std::string> files = hoarscan::expand_inputs(inputs, left_out);
    for (const std::string& note : left_out)
      std::cerr << "hoarscan-report: " << note << std::endl;
    // An empty batch looks like success; say why nothing was analysed.
    if (files.empty() && left_out.empty())
      std::cerr << "hoarscan-report: no input files found (folders are searched for .mtz, "
                   ".cif, .ent and XDS .HKL files, also gzipped)"
                << std::endl;
    options.progress = &std::cerr;
    options.progress_on_terminal = isatty(STDERR_FILENO) == 1;
    const hoarscan::BatchCounts counts = hoarscan::run_batch(files, options);
    if (counts.interrupted_by != 0) {
      // A closed pipe is the reader's choice (`| head`), not an interruption.
      if (counts.interrupted_by != SIGPIPE)
        std::cerr << "hoarscan-report: interrupted; the finished files' rows are kept, "
                     "--resume goes on"
                  << std::endl;
      std::cout.flush();
      std::signal(counts.interrupted_by, SIG_DFL);
      std::raise(counts.interrupted_by);
    }
    std::cout.flush();
    if (!std::cout) {
      std::cerr << "hoarscan-report: cannot write to standard output" << std::endl;
      return kExitFailure;
    }
    return counts.failed + counts.timed_out > 0 || !left_out.empty() ? kExitFailure
                                                                     : kExitSuccess;
  } catch (const std::invalid_argument& e) {
    std::cerr << "hoarscan-report: " << e.what() << std::endl;
    return kExitUsageError;
  } catch (const std::exception& e) {
    std::cerr << "hoarscan-report: " << e.what() << std::endl;
    return kExitFailure;
  }
}

}  // namespace

int main(int argc, char** argv) {
  hoarscan::open_missing_standard_streams();
  CLI::App app{
      "Ice-ring contamination in reflection data (MTZ, mmCIF, XDS; unmerged\n"
      "data merged first): a call on each ice ring, the verdict and the\n"
      "resolution ranges to exclude.\n"
      "Several inputs, a folder or a table option run a batch.",
      "hoarscan-report"};
  hoarscan::apply_cli_style(
      app, "hoarscan-report",
      "  0  done, whatever the verdict\n"
      "  1  a file could not be read or analysed (in a batch: any file), or an\n"
      "     output could not be written\n"
      "  2  usage error\n"
      "  3  ice found, with --fail-on-ice\n");
  app.set_version_flag("--version",
                       std::string("hoarscan-report ") + hoarscan::kestrin_version());
  std::vector<std::string> inputs;
  std::string files_from;
  bool merging = false;
  hoarscan::BatchOptions batch_options;
  batch_options.summary_path.clear();
  std::string json_path;
  std::string html_path;
  bool verbose = false;
  bool fail_on_ice = false;
  hoarscan::ReportOptions options;
  using hoarscan::kCountValue;
  using hoarscan::kFileValue;
  app.add_option("inputs", inputs,
                 "MTZ files (merged, or unmerged: merged on the\n"
                 "fly), XDS_ASCII.HKL and INTEGRATE.HKL (also .gz),\n"
                 "mmCIF structure factors (.cif, .ent, also .gz),\n"
                 "folders searched for all of these (XDS .HKL\n"
                 "files by their header); with --merge, tables")
      ->type_name("FILE|DIR");
  app.add_option("--files-from", files_from,
                 "read input paths from FILE, one a line\n('-': stdin)")
      ->type_name(kFileValue)
      ->check(named());
  app.add_option("-j,--jobs", batch_options.jobs,
                 "files analysed at once; 0 (the default): one per\n"
                 "core this process may use")
      ->type_name(kCountValue);
  app.add_option("--timeout", batch_options.timeout,
                 "seconds allowed per file, 0: no limit (default\n60)")
      ->type_name(hoarscan::kSecondsValue);
  double worker_memory_gib =
      static_cast<double>(hoarscan::kDefaultWorkerMemory) / (1ULL << 30);
  app.add_option("--worker-memory", worker_memory_gib,
                 "address space a batch worker may take, GiB\n(0: no limit; default " +
                     std::to_string(hoarscan::kDefaultWorkerMemory >> 30) + ")")
      ->type_name("GIB");
  double max_uncompressed_gib = static_cast<double>(options.max_uncompressed) / (1ULL << 30);
  app.add_option("--max-uncompressed", max_uncompressed_gib,
                 "largest text a .gz or mmCIF input may hold, GiB\n(0: no limit; default " +
                     std::to_string(options.max_uncompressed >> 30) + ")")
      ->type_name("GIB");
  app.add_option("--table", batch_options.table_path,
                 "write one row per file and ice ring to FILE\n('-': stdout)")
      ->type_name(kFileValue)
      ->check(named());
  app.add_option("--summary", batch_options.summary_path,
                 "write one row per file to FILE ('-': stdout, the\ndefault for a batch)")
      ->type_name(kFileValue)
      ->check(named());
  app.add_flag("--resume", batch_options.resume,
               "skip the files already in the --summary file,\nkeeping their rows");
  app.add_flag("--merge", merging,
               "join tables of one kind (from chunks of a batch)\ninto one on stdout");
  app.add_option("--json", json_path,
                 "write the report as JSON to FILE ('-': stdout);\n"
                 "with several inputs, one per file into the\nfolder DIR")
      ->type_name("FILE|DIR")
      ->check(named());
  app.add_option("--html", html_path,
                 "write the report as a self-contained page to\n"
                 "FILE ('-': stdout); with several inputs, one per\n"
                 "file and the survey index.html into the folder\nDIR")
      ->type_name("FILE|DIR")
      ->check(named());
  app.add_flag("--fail-on-ice", fail_on_ice, "exit with status 3 when ice is found");
  app.add_flag("-v,--verbose", verbose,
               "show the reader's banner and progress on stderr\n(one file only)");
  app.add_option("--bin-width", options.bin_width,
                 "bin width in 1/d, 1/A (default 0.001); at most a\n"
                 "third of the narrowest ring's width in the ring\n"
                 "table in use (" +
                     widest_bin_text() + " for the built-in rings)")
      ->type_name(hoarscan::kNumberValue);
  app.add_option("--rings", options.rings_path,
                 "ring table FILE (one 'low high' range in 1/d^2 a\n"
                 "line, '#' comments) in place of the built-in ice\n"
                 "rings, e.g. for salt rings")
      ->type_name(kFileValue)
      ->check(named());
  app.add_option("--image-ranges", options.image_ranges,
                 "unmerged input: judge N image ranges too\n(default " +
                     std::to_string(options.image_ranges) + ", 0: none)")
      ->type_name(kCountValue)
      ->check(whole_number_at_least(0));
  app.add_flag("--anomalous-pairs", options.anomalous_pairs,
               "unmerged input: merge I(+) apart from I(-)");
  app.add_option("--images-per-range", options.images_per_range,
                 "unmerged input: ranges of N images each instead")
      ->type_name(kCountValue)
      ->check(whole_number_at_least(1))
      ->excludes("--image-ranges");
  std::string labels;
  app.add_option("--labels", labels,
                 "columns to read: VALUE,SIGMA or\nV(+),SIGV(+),V(-),SIGV(-)")
      ->type_name("LABELS")
      ->check(named());
  app.add_option("--dataset", options.columns.dataset,
                 "read from the MTZ dataset NAME (or CRYSTAL/NAME)")
      ->type_name("NAME")
      ->check(named());
  app.add_option("--block", options.columns.block, "read the mmCIF data block NAME")
      ->type_name("NAME")
      ->check(named());
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 exits 0 for --help and --version and 106-ish for errors; usage errors
    // are 2 like the Unix tools'.
    const int code = app.exit(e);
    // Help cut short on a full disk or a closed pipe is no success.
    if (code == 0 && !std::cout.flush()) {
      std::cerr << "hoarscan-report: cannot write to standard output" << std::endl;
      return kExitFailure;
    }
    return code == 0 ? kExitSuccess : kExitUsageError;
  }
  try {
    // Against the table in use. A ring file that cannot be read is named by
    // each file's analysis, as before, rather than measured as the built-in one.
    if (options.rings_path.empty()) {
      hoarscan::check_bin_width(options.bin_width);
    } else {
      try {
        hoarscan::check_bin_width(options.bin_width,
                                  hoarscan::read_ring_file(options.rings_path).Ranges());
      } catch (const hoarscan::AnalysisError&) {
      }
    }
    // A negative or NaN limit would stop every file at once or never.
    if (!std::isfinite(batch_options.timeout) || batch_options.timeout < 0)
      throw std::invalid_argument("--timeout: a number of seconds, at least 0 (0: no limit)");
    if (!std::isfinite(worker_memory_gib) || worker_memory_gib < 0)
      throw std::invalid_argument(
          "--worker-memory: a number of GiB, at least 0 (0: no limit)");
    if (!std::isfinite(max_uncompressed_gib) || max_uncompressed_gib < 0)
      throw std::invalid_argument(
          "--max-uncompressed: a number of GiB, at least 0 (0: no limit)");
  } catch (const std::invalid_argument& e) {
    std::cerr << "hoarscan-report: " << e.what() << std::endl;
    return kExitUsageError;
  }
  if (verbose)
    options.log = &std::cerr;
  options.max_uncompressed =
      static_cast<std::uint64_t>(max_uncompressed_gib * static_cast<double>(1ULL << 30));
  if (!labels.empty()) {
    try {
      options.columns.labels = hoarscan::split_labels(labels);
    } catch (const std::invalid_argument& e) {
      std::cerr << "hoarscan-report: --" << e.what() << std::endl;
      return kExitUsageError;
    }
  }
  // The run's own files written over by its outputs would be lost before,
  // or while, they are read.
  for (const auto& [source, source_path] :
       {std::pair{"--files-from", &files_from}, std::pair{"--rings", &options.rings_path}}) {
    if (source_path->empty() || *source_path == "-")
      continue;
    for (const auto& [option, path] :
         {std::pair{"--json", &json_path}, std::pair{"--html", &html_path},
          std::pair{"--summary", &batch_options.summary_path},
          std::pair{"--table", &batch_options.table_path}}) {
      if (!path->empty() && *path != "-" && hoarscan::same_output(*path, *source_path)) {
        std::cerr << "hoarscan-report: " << option << " names the " << source << " file, "
                  << *source_path << ", which it would write over" << std::endl;
        return kExitUsageError;
      }
    }
  }
  const bool single = inputs.size() == 1 && files_from.empty() && !merging &&
                      batch_options.summary_path.empty() &&
                      batch_options.table_path.empty() && !batch_options.resume &&
                      !hoarscan::is_folder(inputs.front());
  if (!single && verbose) {
    // Workers' banners would interleave line by line and name no file.
    std::cerr << "hoarscan-report: --verbose takes one file; a batch's failures are in "
                 "its summary's Message column"
              << std::endl;
    return kExitUsageError;
  }
  if (merging && (!json_path.empty() || !html_path.empty())) {
    std::cerr << "hoarscan-report: --merge joins tables; --json and --html take inputs to "
                 "analyse"
              << std::endl;
    return kExitUsageError;
  }
  if (merging || !single) {
    if (fail_on_ice) {
      std::cerr << "hoarscan-report: --fail-on-ice takes one file; in a batch the Verdict "
                   "column says which files hold ice"
                << std::endl;
      return kExitUsageError;
    }
    // One page and one JSON report per input, in a folder. One file with a
    // table or a summary is a batch too, which the message must say.
    const bool several =
        inputs.size() != 1 || !files_from.empty() || hoarscan::is_folder(inputs.front());
    const std::string batch_by =
        several                               ? "with several inputs"
        : !batch_options.table_path.empty()   ? "with --table (a batch)"
        : !batch_options.summary_path.empty() ? "with --summary (a batch)"
                                              : "with --resume (a batch)";
    for (const auto& [option, path] :
         {std::pair{"--html", &html_path}, std::pair{"--json", &json_path}}) {
      if (path->empty())
        continue;
      std::error_code ignored;
      const bool exists = std::filesystem::exists(*path, ignored);
      // A new folder named like a page or a report is a slip for one file's
      // option, not a wish for a folder of that name.
      const bool file_name = !exists && named_like_file(*path, option[2] == 'h');
      if (*path == "-" || (exists && !hoarscan::is_folder(*path)) || file_name) {
        std::cerr << "hoarscan-report: " << batch_by << " " << option
                  << " takes a folder, for one " << (option[2] == 'h' ? "page" : "report")
                  << " per file" << (option[2] == 'h' ? " and the survey index.html" : "")
                  << " (e.g. " << option << " reports/); " << *path
                  << (*path == "-" ? " is for one file"
                      : file_name
                          ? " is named like a file (" + *path + "/ for a folder of that name)"
                          : " is not a folder")
                  << std::endl;
        return kExitUsageError;
      }
    }
    batch_options.html_dir = html_path;
    batch_options.json_dir = json_path;
    if (inputs.empty() && files_from.empty()) {
      std::cerr << "hoarscan-report: no input given (see --help)" << std::endl;
      return kExitUsageError;
    }
  }
  if (merging)
    return merge(inputs);
  if (!single) {
    // A ring file that cannot be read would fail every file alike, and the
    // rows would count as done for --resume: refused once, tables untouched.
    if (!options.rings_path.empty()) {
      try {
        hoarscan::read_ring_file(options.rings_path);
      } catch (const hoarscan::AnalysisError& e) {
        std::cerr << "hoarscan-report: " << e.what() << std::endl;
        return kExitFailure;
      }
    }
    if (batch_options.summary_path.empty() && batch_options.table_path != "-")
      batch_options.summary_path = "-";
    batch_options.report = options;
    batch_options.worker_memory =
        static_cast<unsigned long long>(worker_memory_gib * static_cast<double>(1ULL << 30));
    return batch(inputs, files_from, batch_options);
  }
  const std::string& input = inputs.front();
  // Refused before the analysis, which may take a while, is spent for nothing.
  for (const auto& [option, path] :
       {std::pair{"--html", &html_path}, std::pair{"--json", &json_path}}) {
    if (!path->empty() && *path != "-" && hoarscan::is_folder(*path)) {
      std::cerr << "hoarscan-report: " << option << " takes a file for one input; " << *path
                << " is a folder (a folder is for several inputs)" << std::endl;
      return kExitUsageError;
    }
  }
  for (const auto& [option, path] :
       {std::pair{"--html", &html_path}, std::pair{"--json", &json_path}}) {
    if (!path->empty() && *path != "-" && hoarscan::same_output(*path, input)) {
      std::cerr << "hoarscan-report: " << option << " names the input, " << input
                << ", which the report would replace" << std::endl;
      return kExitUsageError;
    }
  }
  if (!json_path.empty() && !html_path.empty() &&
      hoarscan::same_output(json_path, html_path)) {
    std::cerr << "hoarscan-report: --json and --html cannot go to the same file ("
              << html_path << ")" << std::endl;
    return kExitUsageError;
  }

  try {
    // The CCP4 library prints its warnings on standard output, which holds the
    // report alone (and may be the JSON a pipeline parses).
    const hoarscan::IceReport report = [&] {
      const hoarscan::StdoutToStderr guard;
      return hoarscan::analyse_file(input, options);
    }();
    // Options for observations would pass for a judged range split on merged data.
    const bool asked_for_images = app.count("--image-ranges") > 0 ||
                                  app.count("--images-per-range") > 0 ||
                                  options.anomalous_pairs;
    if (asked_for_images && report.data.source_observations == 0)
      std::cerr << "hoarscan-report: note: --image-ranges, --images-per-range and "
                   "--anomalous-pairs apply to unmerged input; "
                << input << " holds merged reflections" << std::endl;
    if (html_path == "-")
      std::cout << hoarscan::report_html(report) << std::flush;
    else if (!html_path.empty())
      hoarscan::write_file_atomically(html_path, hoarscan::report_html(report));
    if (json_path == "-") {
      hoarscan::write_report_json(report, std::cout);
      std::cout.flush();
    } else if (!json_path.empty()) {
      hoarscan::write_file_atomically(json_path, hoarscan::report_json_writer(report));
    }
    // A page or JSON sent to standard output is all it holds, for its reader.
    if (json_path != "-" && html_path != "-")
      std::cout << hoarscan::report_text(report) << std::flush;
    if (!std::cout) {
      std::cerr << "hoarscan-report: cannot write to standard output" << std::endl;
      return kExitFailure;
    }
    return fail_on_ice && report.verdict == hoarscan::Verdict::kIce ? kIceFound
                                                                    : kExitSuccess;
  } catch (const std::exception& e) {
    std::cerr << "hoarscan-report: " << e.what() << std::endl;
    return kExitFailure;
  }
}
