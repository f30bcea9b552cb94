// Escaping for page text, attributes and script data.
#include "util/html_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

TEST(HtmlText, Escape) {
  const struct {
    const char* name;
    std::string text;
    // Each byte that is not part of valid UTF-8 becomes a U+FFFD of its own, the three bytes EF BF
    // BD: a sequence cut short after two bytes gives two of them, a surrogate three. An ampersand
    // is escaped even where it already begins an entity, so text that was escaped before is
    // escaped again.
    std::string escaped;
  } cases[] = {
      {"plain", "x3186 C 1 2 1", "x3186 C 1 2 1"},
      {"markup", "\"><img src=x onerror=alert(1)>",
       "&quot;&gt;&lt;img src=x onerror=alert(1)&gt;"},
      {"single quotes", "';alert(1);'", "&#39;;alert(1);&#39;"},
      {"ampersand first", "&lt;", "&amp;lt;"},
      {"UTF-8 kept",
       "3.58\xE2\x80\x93"
       "3.75 \xC3\x85",
       "3.58\xE2\x80\x93"
       "3.75 \xC3\x85"},
      {"four-byte UTF-8 kept", "\xF0\x9F\xA7\x8A", "\xF0\x9F\xA7\x8A"},
      {"stray continuation byte",
       "a\x80"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"Latin-1 byte", "caf\xE9", "caf\xEF\xBF\xBD"},
      {"sequence cut short", "\xE2\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong '<'", "\xC0\xBC", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hoarscan::html_escape(c.text), c.escaped) << c.name;
}

TEST(HtmlText, ScriptJsonEscape) {
  const struct {
    const char* name;
    std::string text;
    std::string escaped;
  } cases[] = {
      {"end of script", "\"</script><script>alert(1)</script>\"",
       "\"\\u003c/script\\u003e\\u003cscript\\u003ealert(1)\\u003c/script\\u003e\""},
      {"comment opener", "\"<!--\"", "\"\\u003c!--\""},
      {"ampersand", "\"a&b\"", "\"a\\u0026b\""},
      {"line and paragraph separators", "\"\xE2\x80\xA8\xE2\x80\xA9\"", "\"\\u2028\\u2029\""},
      {"other three-byte UTF-8 kept", "\"\xE2\x80\x93\"", "\"\xE2\x80\x93\""},
      {"numbers and structure kept", "{\"a\":[1,null]}", "{\"a\":[1,null]}"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hoarscan::script_json_escape(c.text), c.escaped) << c.name;
}

// The escaped document must still mean the same to a JSON reader.
TEST(HtmlText, ScriptJsonEscapeKeepsTheValue) {
  const std::string value = "</script><svg><script>alert(1)';&\xE2\x80\xA8";
  // dump() leaves the angle brackets and the non-ASCII bytes as they are, so it is
  // script_json_escape that has to deal with them.
  const std::string document = nlohmann::json{{"file", value}}.dump();
  const std::string escaped = hoarscan::script_json_escape(document);
  EXPECT_EQ(escaped.find('<'), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(escaped).at("file"), value);
}

}  // namespace
