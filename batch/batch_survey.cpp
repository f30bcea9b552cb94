// The survey's entries are read back from the table rows by the headers'
// column names, so the page follows the tables whatever columns they gain.
#include "batch/batch_survey.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>  // for std::strtod, std::strtoul
#include <stdexcept>
#include <unordered_set>

#include "batch/result_tables.h"

namespace hoarscan {

const char* const kSurveyPageName = "index.html";

namespace {

constexpr const char* kSurveyStem = "index";

std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = line.find(separator, start);
    fields.push_back(line.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos)
      return fields;
    start = end + 1;
  }
}

constexpr std::size_t kNoColumn = static_cast<std::size_t>(-1);

// Where `name` stands among a header's columns, less `skipped` leading ones;
// kNoColumn when the header has no such column.
std::size_t find_column(const char* header, const char* name, std::size_t skipped) {
  std::string line(header);
  if (!line.empty() && line.back() == '\n')
    line.pop_back();
  const std::vector<std::string> names = split(line, '\t');
  const auto at = std::find(names.begin(), names.end(), name);
  if (at == names.end() || static_cast<std::size_t>(at - names.begin()) < skipped)
    return kNoColumn;
  return static_cast<std::size_t>(at - names.begin()) - skipped;
}

std::size_t column(const char* header, const char* name, std::size_t skipped) {
  const std::size_t at = find_column(header, name, skipped);
  if (at == kNoColumn)
    throw std::logic_error(std::string("table header without ") + name);
  return at;
}

const std::string& field(const std::vector<std::string>& fields, std::size_t at) {
  static const std::string kEmpty;
  return at < fields.size() ? fields[at] : kEmpty;
}

double number(const std::string& text) {
  if (text.empty() || text == "nan")
    return NAN;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  return *end == '\0' ? value : NAN;
}

std::string lower(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::vector<std::string> page_stems(const std::vector<std::string>& inputs) {
  std::vector<std::string> stems;
  std::unordered_set<std::string> taken = {kSurveyStem};
  for (const std::string& input : inputs) {
    const std::size_t slash = input.find_last_of('/');
    std::string stem = input.substr(slash == std::string::npos ? 0 : slash + 1);
    for (char& c : stem)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-')
        c = '_';
    // No hidden files, and nothing an option parser could take for a flag.
    if (stem.empty() || stem.front() == '.' || stem.front() == '-')
      stem = "_" + stem;
    std::string name = stem;
    for (unsigned n = 2; !taken.insert(lower(name)).second; ++n)
      name = stem + "-" + std::to_string(n);
    stems.push_back(name);
  }
  return stems;
}

SurveyEntry survey_entry(const std::string& file, const std::string& status,
                         const std::string& fields, const std::string& ring_rows,
                         const std::string& message) {
  // The summary fields start at its third column (after File and Status).
  static const std::size_t verdict_at = column(kSummaryHeader, "Verdict", 2);
  static const std::size_t kind_at = column(kSummaryHeader, "Kind", 2);
  static const std::size_t reflections_at = column(kSummaryHeader, "Reflections", 2);
  static const std::size_t resolution_at = column(kSummaryHeader, "ResLimit", 2);
  static const std::size_t ring_at = column(kRingTableHeader, "Ring", 0);
  static const std::size_t d_max_at = column(kRingTableHeader, "DMax", 0);
  static const std::size_t d_min_at = column(kRingTableHeader, "DMin", 0);
  static const std::size_t call_at = column(kRingTableHeader, "Call", 0);
  // Rows of an image range of an unmerged sweep name its first image; the
  // survey shows the calls on the whole file.
  static const std::size_t first_image_at = find_column(kRingTableHeader, "FirstImage", 0);

  SurveyEntry entry;
  entry.file = file;
  entry.status = status;
  entry.message = message;
  if (status != "ok")
    return entry;
  const std::vector<std::string> summary = split(fields, '\t');
  entry.verdict = field(summary, verdict_at);
  entry.kind = field(summary, kind_at);
  const std::string& reflections = field(summary, reflections_at);
  if (!reflections.empty() && std::all_of(reflections.begin(), reflections.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
      }))
    entry.reflections = std::strtoul(reflections.c_str(), nullptr, 10);
  entry.resolution = number(field(summary, resolution_at));
  for (const std::string& row : split(ring_rows, '\n')) {
    if (row.empty())
      continue;
    const std::vector<std::string> ring = split(row, '\t');
    if (first_image_at != kNoColumn && !field(ring, first_image_at).empty())
      continue;
    SurveyRingCall call;
    call.ring = std::atoi(field(ring, ring_at).c_str());
    call.d_max = number(field(ring, d_max_at));
    call.d_min = number(field(ring, d_min_at));
    call.call = field(ring, call_at);
    entry.calls.push_back(call);
  }
  return entry;
}

}  // namespace hoarscan
