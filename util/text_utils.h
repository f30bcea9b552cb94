// Text-file and path-string utilities: splitting text into fields, reading and
// writing whole text files, taking '/'-separated paths apart, and numbers as
// people read them.
#ifndef KESTRIN_UTIL_TEXT_UTILS_H
#define KESTRIN_UTIL_TEXT_UTILS_H

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace hoarscan {

// A string stream in the classic locale ('.' for the decimal point, no digit
// grouping), whatever the global one, so that every text composed reads the
// same; the second form takes the other format settings of `like`.
std::ostringstream classic_stream();
std::ostringstream classic_stream(const std::ostream& like);

// A number for people to read, in the classic locale and never as a negative
// zero: a value that rounds to zero prints as "0.00" (with `sign`, "+0.00"),
// whichever side of zero it lies on. NaN gives "nan": callers that show "not
// available" otherwise test for it first.
std::string fixed_text(double value, int decimals, bool sign = false);
// The same with `digits` significant digits, as a stream prints by default.
std::string significant_text(double value, int digits);

// Fields separated by runs of spaces and tabs (nothing else); never empty fields.
std::vector<std::string> string_to_vector(const std::string& text);

// One record of fields per line; lines whose first byte is '#' are skipped,
// blank lines give empty records. Empty when the file cannot be opened or is
// no regular file (a FIFO, a device, a directory), which is never opened.
std::vector<std::vector<std::string>> read_file_lines(const std::string& path);

// Writes text plus one '\n', replacing the file through a temporary name
// beside it (as write_file_atomically does; a device or FIFO is written in
// place), so a failure leaves the old file whole. Throws the string
// "Unable to open output file " + path + " for writing" when it cannot be
// opened, and "Unable to write output file " + path + ": " + the reason when
// the text cannot be written in full.
void write_to_file(const std::string& path, const std::string& text);

// Last path component without its last extension: "data/run1.mtz" -> "run1".
std::string get_filename(const std::string& path);

// Folder part, always ending in '/': "data/run1.mtz" -> "data/", "run1" -> "run1/".
std::string get_folder(const std::string& path);

// The path without the extension of its last component: "data/run1.mtz" ->
// "data/run1", "v1.2/run1" -> "v1.2/run1".
std::string delete_ext(const std::string& path);

}  // namespace hoarscan

#endif
