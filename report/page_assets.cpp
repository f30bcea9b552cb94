// The page's files, inlined at build time by the assembler's .incbin, so the
// library needs nothing beside it at run time. The paths come from the build
// (report/CMakeLists.txt); the plotly.js copy is the build folder's.
#include "report/page_assets.h"

#include <stdexcept>

// Places whole files in the program's read-only data, hands them out as views, and builds a page
// by replacing the markers of a template. Each use of this macro has the assembler copy one file
// between a _begin and an _end label and declares both as C arrays, hidden so that they stay
// inside the linked library. page_asset turns such a pair into a view without copying, and
// fill_page_template works on any text it is given, keeping nothing between calls.
#define KESTRIN_EMBED(name, path)                                \
  asm(".pushsection .rodata\n"                                   \
      ".global " #name "_begin\n.hidden " #name "_begin\n" #name \
      "_begin:\n"                                                \
      ".incbin \"" path                                          \
      "\"\n"                                                     \
      ".global " #name "_end\n.hidden " #name "_end\n" #name     \
      "_end:\n"                                                  \
      ".popsection\n");                                          \
  extern "C" const char name##_begin[], name##_end[];

KESTRIN_EMBED(kestrin_page_template, KESTRIN_PAGE_TEMPLATE)
KESTRIN_EMBED(kestrin_page_style, KESTRIN_PAGE_STYLE)
KESTRIN_EMBED(kestrin_page_script, KESTRIN_PAGE_SCRIPT)
KESTRIN_EMBED(kestrin_page_plotly, KESTRIN_PAGE_PLOTLY)
KESTRIN_EMBED(kestrin_survey_template, KESTRIN_SURVEY_TEMPLATE)
KESTRIN_EMBED(kestrin_survey_style, KESTRIN_SURVEY_STYLE)
KESTRIN_EMBED(kestrin_survey_script, KESTRIN_SURVEY_SCRIPT)

namespace hoarscan {

std::string_view page_asset(PageAsset asset) {
  // The length is the distance between the labels, because .incbin adds no closing zero and the
  // bytes cannot be read as a C string. They are static data, so a view stays valid as long as the
  // library is loaded.
  const auto view = [](const char* begin, const char* end) {
    return std::string_view(begin, static_cast<std::size_t>(end - begin));
  };
  switch (asset) {
    case PageAsset::kTemplate:
      return view(kestrin_page_template_begin, kestrin_page_template_end);
    case PageAsset::kStyle:
      return view(kestrin_page_style_begin, kestrin_page_style_end);
    case PageAsset::kScript:
      return view(kestrin_page_script_begin, kestrin_page_script_end);
    case PageAsset::kSurveyTemplate:
      return view(kestrin_survey_template_begin, kestrin_survey_template_end);
    case PageAsset::kSurveyStyle:
      return view(kestrin_survey_style_begin, kestrin_survey_style_end);
    case PageAsset::kSurveyScript:
      return view(kestrin_survey_script_begin, kestrin_survey_script_end);
    case PageAsset::kPlotly:
      break;
  }
  return view(kestrin_page_plotly_begin, kestrin_page_plotly_end);
}

std::string fill_page_template(std::string_view page,
                               const std::map<std::string, std::string>& parts) {
  constexpr std::string_view kMarkerOpen = "<!--kestrin:";
  constexpr std::string_view kMarkerClose = "-->";
  // The page and all parts together are room enough whenever no part is used twice, since the
  // markers themselves drop out.
  std::size_t length = page.size();
  for (const auto& part : parts)
    length += part.second.size();
  std::string out;
  out.reserve(length);
  std::size_t at = 0;
  for (;;) {
    const std::size_t open = page.find(kMarkerOpen, at);
    if (open == std::string_view::npos)
      break;
    const std::size_t name_at = open + kMarkerOpen.size();
    const std::size_t close = page.find(kMarkerClose, name_at);
    if (close == std::string_view::npos)
      throw std::logic_error("page template: marker without an end");
    // With the css marker at 100, the name starts at 112, its end is found at 115 and the next
    // search begins at 118.
    const std::string name(page.substr(name_at, close - name_at));
    const auto part = parts.find(name);
    if (part == parts.end())
      throw std::logic_error("page template: no text for " + name);
    out.append(page.substr(at, open - at));
    out += part->second;
    at = close + kMarkerClose.size();
  }
  // The text behind the last marker, or the whole page when it has none.
  out.append(page.substr(at));
  return out;
}

const char* plotly_version() { return KESTRIN_PLOTLY_VERSION; }

}  // namespace hoarscan
