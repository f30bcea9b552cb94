// The files of the report page and the survey page, built into the library:
// the templates, their style and scripts, and the charting library (plotly.js)
// the report page uses; and the filling of a template's markers.
#ifndef KESTRIN_REPORT_PAGE_ASSETS_H
#define KESTRIN_REPORT_PAGE_ASSETS_H

#include <map>
#include <string>
#include <string_view>

namespace hoarscan {

enum class PageAsset {
  kTemplate,
  kStyle,
  kScript,
  kPlotly,
  kSurveyTemplate,
  kSurveyStyle,
  kSurveyScript,
};

std::string_view page_asset(PageAsset asset);

// The template with each <!--kestrin:NAME--> marker replaced by parts[NAME], in
// one pass, so nothing inserted is read as a marker again. A marker without a
// part is a fault of the build, not of the input: std::logic_error.
std::string fill_page_template(std::string_view page,
                               const std::map<std::string, std::string>& parts);

// Version of the inlined plotly.js, e.g. "2.6.3".
const char* plotly_version();

}  // namespace hoarscan

#endif
