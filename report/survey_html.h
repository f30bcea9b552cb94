// The survey page of a batch: counts by verdict, a chart of every file's ring
// calls and a table of the files that sorts and filters in the browser, each
// file linked to its own page. Self-contained and offline, as the report page.
#ifndef KESTRIN_REPORT_SURVEY_HTML_H
#define KESTRIN_REPORT_SURVEY_HTML_H

#include <cmath>  // for NAN
#include <optional>
#include <string>
#include <vector>

namespace hoarscan {

struct SurveyRingCall {
  int ring = 0;
  double d_max = NAN, d_min = NAN;  // A
  std::string call;                 // as the ring call names it
};

// One file of the batch. Names are kept as text (the verdict's, the calls'),
// so the page shows whatever the analysis says.
struct SurveyEntry {
  std::string file;     // as given
  std::string page;     // its page's file name beside the survey; empty for none
  std::string status;   // ok, failed, timeout, skipped
  std::string verdict;  // when analysed
  std::string kind;
  std::optional<unsigned long> reflections;
  double resolution = NAN;  // A
  std::string message;
  std::vector<SurveyRingCall> calls;  // every ring the file was judged on
};

// The whole page, naming `version` as its maker's. Every text from the files
// (names, messages) reaches the page inside its JSON, escaped for a <script>
// element, and is shown as text.
std::string survey_html(const std::vector<SurveyEntry>& entries, const std::string& version);

}  // namespace hoarscan

#endif
