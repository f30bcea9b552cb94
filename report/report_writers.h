// The report as a person reads it at a terminal, and as JSON for programs.
#ifndef KESTRIN_REPORT_REPORT_WRITERS_H
#define KESTRIN_REPORT_REPORT_WRITERS_H

#include <functional>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "report/ice_report.h"

namespace hoarscan {

// The data line, the ring table, the verdict and the exclusion lines.
std::string report_text(const IceReport& report);

// The verdict line alone, e.g. "ice in rings 2 (3.58-3.75 A), 5 (2.21-2.29 A)".
std::string verdict_line(const IceReport& report);

// The form of ice the calls point to, in words; empty when none is named.
std::string ice_form_line(const IceReport& report);

// The rings called ice on their own evidence, which name the form of ice.
std::vector<int> form_rings(const IceReport& report);
// "2", "2 and 5", "1, 3 and 6".
std::string joined_numbers(const std::vector<int>& rings);
// The same for any items: "a", "a and b", "a, b and c".
std::string joined_words(const std::vector<std::string>& items);

// One EXCLUDE_RESOLUTION_RANGE= line per ring called ice, its ends rounded
// outwards to 0.01 A so that the range holds the whole ring.
std::vector<std::string> xds_exclusion_lines(const IceReport& report);
// The same ranges as plain d ranges, "3.76-3.58" (A, low to high resolution).
std::vector<std::string> d_range_exclusion_lines(const IceReport& report);

// The version of report/report.schema.json the JSON document follows, written
// as its "schema_version"; raised whenever a field changes meaning or goes.
constexpr int kReportSchemaVersion = 2;

// Unmerged input analysed by image range: one line per ring called ice (then
// possible) in some range, e.g. "ice in ring 2 (3.58-3.75 A) on images 61-100",
// neighbouring ranges joined.
std::vector<std::string> image_range_lines(const IceReport& report);
// One EXCLUDE_DATA_RANGE= line per run of images to leave out.
std::vector<std::string> xds_image_exclusion_lines(const IceReport& report);
// The alternative that keeps those images: the (d_max, d_min) of each ring called
// ice on some images but not in the whole sweep; empty when no images are to be
// left out.
std::vector<std::pair<double, double>> image_ring_exclusions(const IceReport& report);
// The same as EXCLUDE_RESOLUTION_RANGE= lines.
std::vector<std::string> xds_image_ring_exclusion_lines(const IceReport& report);

// One JSON document (schema in report/report.schema.json); NaN written as null.
std::string report_json(const IceReport& report);
// The same document written to `out` as it is made, without the whole text
// held at once (a report's bins make a large one).
void write_report_json(const IceReport& report, std::ostream& out);
// The document made now and written later by the function returned, so that a
// file opened for it (a temporary one beside the target) is open only while
// the text goes out.
std::function<void(std::ostream&)> report_json_writer(const IceReport& report);

}  // namespace hoarscan

#endif
