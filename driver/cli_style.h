// The command-line conventions the programs built on CLI11 share, kept in one
// place so that every option added later follows them: errors start with the
// program's name, help fits 80 columns and ends with the exit statuses.
#ifndef KESTRIN_DRIVER_CLI_STYLE_H
#define KESTRIN_DRIVER_CLI_STYLE_H

#include <string>

#include <CLI/CLI.hpp>

namespace hoarscan {

constexpr int kHelpColumns = 80;

// Value names for the help, in place of CLI11's TEXT, UINT and FLOAT.
constexpr const char* kFileValue = "FILE";
constexpr const char* kDirValue = "DIR";
constexpr const char* kCountValue = "N";
constexpr const char* kSecondsValue = "SECONDS";
constexpr const char* kNumberValue = "NUMBER";

// Sets the look of `app`'s help and errors; `exit_statuses` ends the help,
// one "  N  meaning" line each.
inline void apply_cli_style(CLI::App& app, const std::string& program,
                            const std::string& exit_statuses) {
  // Option names and value names in 30 columns leave 50 for the descriptions,
  // which are written to fit them (CLI11 does not wrap).
  app.get_formatter()->column_width(30);
  app.footer("Exit status:\n" + exit_statuses);
  app.failure_message([program](const CLI::App*, const CLI::Error& e) {
    return program + ": " + e.what() + "\n" + "Run '" + program +
           " --help' for the options.\n";
  });
}

}  // namespace hoarscan

#endif
