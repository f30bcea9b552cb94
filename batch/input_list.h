// The files of a batch: paths as given, folders searched for reflection files,
// and lists of paths one a line.
#ifndef KESTRIN_BATCH_INPUT_LIST_H
#define KESTRIN_BATCH_INPUT_LIST_H

#include <istream>
#include <string>
#include <vector>

namespace hoarscan {

// True for names ending (in any case) in .mtz, .cif or .ent, or one of
// these followed by .gz: the files a folder search picks.
bool is_reflection_file_name(const std::string& name);

// True when the path names a folder (following links).
bool is_folder(const std::string& path);

// One path a line; blank lines are skipped and a carriage return before the
// newline is dropped, so lists written on Windows read the same. A line
// holding a NUL byte, which no path can, is left out and named in `refused`
// (as "`list_name`: line N ...").
std::vector<std::string> read_path_list(std::istream& in, const std::string& list_name,
                                        std::vector<std::string>& refused);

// Paths as given, except that a folder gives the reflection files below it:
// names as for `is_reflection_file_name`, and XDS files (*.HKL or *.HKL.gz in
// any case whose text opens with an XDS header line, '!'). Links to folders are
// not followed; files come in byte order of their paths so that the batch's
// order does not depend on the file system. A file named twice (by any
// spelling or link that resolves to the same real path) is kept once, at its
// first place and spelling. A folder that cannot be searched (at any depth:
// unreadable, or gone meanwhile) is named in `unsearched` with the reason, and
// the rest is searched all the same.
std::vector<std::string> expand_inputs(const std::vector<std::string>& paths,
                                       std::vector<std::string>& unsearched);

}  // namespace hoarscan

#endif
