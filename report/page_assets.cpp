// The page's files, inlined at build time by the assembler's .incbin, so the
// library needs nothing beside it at run time. The paths come from the build
// (report/CMakeLists.txt); the plotly.js copy is the build folder's.
#include "report/page_assets.h"

#define KESTRIN_EMBED(name, path)                                       \
  asm(".pushsection .rodata\n"                                         \
      ".global " #name "_begin\n.hidden " #name "_begin\n" #name "_begin:\n" \
      ".incbin \"" path "\"\n"                                         \
      ".global " #name "_end\n.hidden " #name "_end\n" #name "_end:\n"     \
      ".popsection\n");                                                \
  extern "C" const char name##_begin[], name##_end[];

KESTRIN_EMBED(kestrin_page_template, KESTRIN_PAGE_TEMPLATE)
KESTRIN_EMBED(kestrin_page_style, KESTRIN_PAGE_STYLE)
KESTRIN_EMBED(kestrin_page_script, KESTRIN_PAGE_SCRIPT)
KESTRIN_EMBED(kestrin_page_plotly, KESTRIN_PAGE_PLOTLY)

namespace hoarscan {

std::string_view page_asset(PageAsset asset) {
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
    case PageAsset::kPlotly:
      break;
  }
  return view(kestrin_page_plotly_begin, kestrin_page_plotly_end);
}

const char* plotly_version() { return KESTRIN_PLOTLY_VERSION; }

}  // namespace hoarscan
