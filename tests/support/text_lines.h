// Splitting program output in tests: text into lines, a row into its tab-separated
// fields (empty fields kept, unlike the library's blank-separated splitting).
#ifndef KESTRIN_TESTS_SUPPORT_TEXT_LINES_H
#define KESTRIN_TESTS_SUPPORT_TEXT_LINES_H

#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> split;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);)
    split.push_back(line);
  return split;
}

// A trailing tab gives a trailing empty field, so a stray separator shows.
inline std::vector<std::string> fields(const std::string& row) {
  std::vector<std::string> split;
  std::size_t start = 0;
  for (std::size_t tab = row.find('\t'); tab != std::string::npos;
       tab = row.find('\t', start)) {
    split.push_back(row.substr(start, tab - start));
    start = tab + 1;
  }
  split.push_back(row.substr(start));
  return split;
}

#endif
