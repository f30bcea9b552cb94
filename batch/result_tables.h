// The two tables of a batch as tab-separated text: the summary, one row per
// file, and the ring table, one row per file and built-in ring.
#ifndef KESTRIN_BATCH_RESULT_TABLES_H
#define KESTRIN_BATCH_RESULT_TABLES_H

#include <ostream>
#include <string>
#include <vector>

#include "report/ice_report.h"

namespace hoarscan {

// Header lines, with their newline.
extern const char* const kSummaryHeader;
extern const char* const kRingTableHeader;

// A text field made safe for the tables: backslash, tab, newline and carriage
// return become \\, \t, \n and \r; a field holding a double quote is quoted
// as in CSV, its quotes doubled; every other byte is kept as it is.
std::string tsv_field(const std::string& text);

// Shortest text that reads back as the same double; "nan", "inf", "-inf".
std::string tsv_number(double value);

// The summary's fields from Verdict to ResLimit, tab-joined, for an analysed
// file (ring lists in brackets, "[2,5]", so that they always read as text);
// `empty_summary_fields()` gives the same number of empty fields.
std::string summary_fields(const IceReport& report);
std::string empty_summary_fields();

// A file's Status column: analysed, refused or crashed, or stopped at the
// time limit.
enum class RowStatus { kOk, kFailed, kTimeout };

// "ok", "failed", "timeout".
const char* row_status_name(RowStatus status);

// One summary row with its newline. `file` and `message` are escaped here;
// `fields` comes from summary_fields or empty_summary_fields.
std::string summary_row(const std::string& file, RowStatus status, const std::string& fields,
                        double seconds, const std::string& message);

// The 25 rows of the ring table for one report, each with its newline, then
// 25 for each image range analysed (unmerged input), FirstImage and LastImage
// filled in.
std::string ring_table_rows(const IceReport& report);

// The first field of a row (the File column) as written, escaped.
std::string first_field(const std::string& row);

// Joins tables of one kind (all with the same header) into `out`: the header
// once, then every complete row in the order of `paths`. A last line without
// its newline, as a killed run can leave, is dropped with a note in
// `dropped`. Throws std::runtime_error for an unreadable file or a header
// that differs from the first file's.
void merge_tables(const std::vector<std::string>& paths, std::ostream& out,
                  std::vector<std::string>* dropped = nullptr);

}  // namespace hoarscan

#endif
