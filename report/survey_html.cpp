// The survey page: the counts as markup, everything else as one JSON document
// that the page's script turns into the chart and the table.
#include "report/survey_html.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "report/page_assets.h"
#include "util/html_text.h"

namespace hoarscan {

namespace {

// Strongest first: a row of the chart that stands for several files shows the
// strongest call among them. Names not listed (a call added later) come after
// `possible`, as worth more notice than a clean ring.
constexpr const char* kCallOrder[] = {"ice", "possible", "not judged", "clean",
                                      "not covered"};
constexpr std::size_t kNamesBeforeClean = 2;
// A verdict not listed comes before `clean`, for the same reason.
constexpr const char* kVerdictOrder[] = {"ice", "possible", "clean", "undetermined"};
constexpr std::size_t kVerdictsBeforeClean = 2;
constexpr const char* kStatusOrder[] = {"failed", "timeout", "skipped"};
// One character per ring in a file's string of calls: an index into the list
// of call names, or kNoCall for a ring the file was not judged on.
constexpr char kCodes[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr char kNoCall = '.';

// `known` first in its order, where seen; the others seen, in order of
// appearance, at `others_at`.
std::vector<std::string> ordered(const std::vector<std::string>& seen,
                                 const std::vector<std::string>& known,
                                 std::size_t others_at) {
  std::vector<std::string> others;
  for (const std::string& name : seen)
    if (std::find(known.begin(), known.end(), name) == known.end() &&
        std::find(others.begin(), others.end(), name) == others.end())
      others.push_back(name);
  std::vector<std::string> names;
  for (std::size_t i = 0; i <= known.size(); ++i) {
    if (i == others_at)
      names.insert(names.end(), others.begin(), others.end());
    if (i < known.size() && std::find(seen.begin(), seen.end(), known[i]) != seen.end())
      names.push_back(known[i]);
  }
  return names;
}

std::vector<std::string> call_names(const std::vector<SurveyEntry>& entries) {
  std::vector<std::string> seen;
  for (const SurveyEntry& entry : entries)
    for (const SurveyRingCall& call : entry.calls)
      if (std::find(seen.begin(), seen.end(), call.call) == seen.end())
        seen.push_back(call.call);
  std::vector<std::string> names =
      ordered(seen, {std::begin(kCallOrder), std::end(kCallOrder)}, kNamesBeforeClean);
  if (names.size() > sizeof kCodes - 1)
    throw std::invalid_argument("survey page: more kinds of ring call than it can show");
  return names;
}

// The rings of the chart's columns: every ring some file was judged on.
nlohmann::json ring_columns(const std::vector<SurveyEntry>& entries,
                            std::vector<int>* rings) {
  std::map<int, const SurveyRingCall*> first;
  for (const SurveyEntry& entry : entries)
    for (const SurveyRingCall& call : entry.calls)
      first.emplace(call.ring, &call);
  nlohmann::json columns = nlohmann::json::array();
  for (const auto& [ring, call] : first) {
    rings->push_back(ring);
    columns.push_back({ring, call->d_max, call->d_min});
  }
  return columns;
}

nlohmann::json rings_called(const SurveyEntry& entry, const char* call_name) {
  nlohmann::json rings = nlohmann::json::array();
  for (const SurveyRingCall& call : entry.calls)
    if (call.call == call_name)
      rings.push_back(call.ring);
  return rings;
}

std::string document(const std::vector<SurveyEntry>& entries, const std::string& version) {
  const std::vector<std::string> calls = call_names(entries);
  std::vector<int> rings;
  nlohmann::json survey;
  survey["version"] = version;
  survey["calls"] = calls;
  survey["rings"] = ring_columns(entries, &rings);
  nlohmann::json files = nlohmann::json::array();
  for (const SurveyEntry& entry : entries) {
    std::string codes(rings.size(), kNoCall);
    for (const SurveyRingCall& call : entry.calls) {
      const auto column = std::lower_bound(rings.begin(), rings.end(), call.ring);
      const auto name = std::find(calls.begin(), calls.end(), call.call);
      codes[static_cast<std::size_t>(column - rings.begin())] =
          kCodes[static_cast<std::size_t>(name - calls.begin())];
    }
    files.push_back(
        {entry.file, entry.page, entry.status, entry.verdict, rings_called(entry, "ice"),
         rings_called(entry, "possible"), entry.kind,
         entry.reflections ? nlohmann::json(*entry.reflections) : nlohmann::json(),
         entry.resolution, entry.message, codes});
  }
  survey["files"] = std::move(files);
  // NaN is written null. Names that are not UTF-8 show with U+FFFD rather
  // than failing the page.
  return survey.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The counts as buttons that filter the table: verdicts of the analysed files,
// then the other statuses.
std::string counts(const std::vector<SurveyEntry>& entries) {
  std::vector<std::string> verdicts, statuses;
  std::map<std::string, unsigned long> verdict_count, status_count;
  for (const SurveyEntry& entry : entries) {
    if (entry.status == "ok") {
      verdicts.push_back(entry.verdict);
      ++verdict_count[entry.verdict];
    } else {
      statuses.push_back(entry.status);
      ++status_count[entry.status];
    }
  }
  const auto button = [](const std::string& filter, const std::string& name,
                         unsigned long count, const std::string& css) {
    return "<button type=\"button\" class=\"count " + css + "\" data-filter=\"" +
           html_escape(filter) + "\" aria-pressed=\"false\"><span class=\"number\">" +
           std::to_string(count) + "</span> " + html_escape(name) + "</button>\n";
  };
  std::string html = button("", "files", entries.size(), "all");
  const std::vector<std::string> verdict_order(std::begin(kVerdictOrder),
                                               std::end(kVerdictOrder));
  for (const std::string& name : ordered(verdicts, verdict_order, kVerdictsBeforeClean))
    html += button("verdict:" + name, name, verdict_count[name], "verdict-" + name);
  const std::vector<std::string> status_order(std::begin(kStatusOrder),
                                              std::end(kStatusOrder));
  for (const std::string& name : ordered(statuses, status_order, status_order.size()))
    html += button("status:" + name, name, status_count[name], "status-" + name);
  return html;
}

}  // namespace

std::string survey_html(const std::vector<SurveyEntry>& entries, const std::string& version) {
  unsigned long with_ice = 0;
  for (const SurveyEntry& entry : entries)
    with_ice += entry.status == "ok" && entry.verdict == "ice";
  const std::string title = "Ice rings in " + std::to_string(entries.size()) +
                            " files: " + std::to_string(with_ice) + " with ice";
  const std::map<std::string, std::string> parts = {
      {"generator", html_escape("hoarscan-report " + version)},
      {"title", html_escape(title)},
      {"counts", counts(entries)},
      {"survey-json", script_json_escape(document(entries, version))},
      {"css", std::string(page_asset(PageAsset::kStyle)) +
                  std::string(page_asset(PageAsset::kSurveyStyle))},
      {"survey-js", std::string(page_asset(PageAsset::kSurveyScript))},
  };
  return fill_page_template(page_asset(PageAsset::kSurveyTemplate), parts);
}

}  // namespace hoarscan
