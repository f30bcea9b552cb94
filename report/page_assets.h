// The files of the report page, built into the library: the template, its
// style and script, and the charting library (plotly.js) they use.
#ifndef KESTRIN_REPORT_PAGE_ASSETS_H
#define KESTRIN_REPORT_PAGE_ASSETS_H

#include <string_view>

namespace hoarscan {

enum class PageAsset { kTemplate, kStyle, kScript, kPlotly };

std::string_view page_asset(PageAsset asset);

// Version of the inlined plotly.js, e.g. "2.6.3".
const char* plotly_version();

}  // namespace hoarscan

#endif
