// Text-file and path-string utilities: splitting text into fields, reading and
// writing whole text files, and taking '/'-separated paths apart.
#ifndef KESTRIN_UTIL_TEXT_UTILS_H
#define KESTRIN_UTIL_TEXT_UTILS_H

#include <string>
#include <vector>

namespace hoarscan {

// Fields separated by runs of spaces and tabs (nothing else); never empty fields.
std::vector<std::string> string_to_vector(const std::string& text);

// One record of fields per line; lines whose first byte is '#' are skipped,
// blank lines give empty records. Empty when the file cannot be opened.
std::vector<std::vector<std::string>> read_file_lines(const std::string& path);

// Writes text plus one '\n', replacing the file. Throws
// "Unable to open output file " + path + " for writing" when it cannot be opened.
void write_to_file(const std::string& path, const std::string& text);

// Last path component without its last extension: "data/run1.mtz" -> "run1".
std::string get_filename(const std::string& path);

// Folder part, always ending in '/': "data/run1.mtz" -> "data/", "run1" -> "run1/".
std::string get_folder(const std::string& path);

// The path without its last extension, wherever the last '.' lies:
// "data.d/run1" -> "data".
std::string delete_ext(const std::string& path);

}  // namespace hoarscan

#endif
