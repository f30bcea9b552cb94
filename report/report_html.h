// The report as one self-contained page: verdict, exclusion lines, two charts,
// the ring and bin tables and the data line, with every script and style
// inlined so that it opens offline and requests nothing.
#ifndef KESTRIN_REPORT_REPORT_HTML_H
#define KESTRIN_REPORT_REPORT_HTML_H

#include <string>

#include "report/ice_report.h"

namespace hoarscan {

// The whole page. Text from the file and the command line is escaped for
// HTML; the charts read the report's JSON, escaped for a <script> element.
std::string report_html(const IceReport& report);

}  // namespace hoarscan

#endif
