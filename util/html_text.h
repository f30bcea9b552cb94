// Text made safe for an HTML page: element text and quoted attribute values,
// and JSON placed inside a <script> element.
#ifndef KESTRIN_UTIL_HTML_TEXT_H
#define KESTRIN_UTIL_HTML_TEXT_H

#include <string>

namespace hoarscan {

// For element text and double- or single-quoted attribute values: & < > " '
// become character references, and bytes that are not UTF-8 become U+FFFD.
std::string html_escape(const std::string& text);

// For a JSON document placed inside <script>: '<', '>', '&', U+2028 and U+2029
// become \u escapes, so no "</script" or "<!--" can appear and the text stays
// valid JSON and valid JavaScript. Only JSON strings may hold those characters,
// where the escapes mean the same.
std::string script_json_escape(const std::string& json);

}  // namespace hoarscan

#endif
