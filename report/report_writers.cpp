// Text and JSON forms of a report. Numbers are formatted in the classic locale
// whatever the client's global one.
#include "report/report_writers.h"

#include <cmath>
#include <iomanip>
#include <locale>
#include <sstream>

#include <nlohmann/json.hpp>

namespace hoarscan {

namespace {

std::string d_range(double d_max, double d_min) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << std::fixed << std::setprecision(2) << d_min << '-' << d_max << " A";
  return text.str();
}

std::string ring_list(const IceReport& report, const std::vector<int>& numbers) {
  std::string text;
  for (const int number : numbers) {
    const RingAssessment& ring = report.rings.at(static_cast<std::size_t>(number - 1));
    if (!text.empty())
      text += ", ";
    text += std::to_string(number) + " (" + d_range(ring.d_max, ring.d_min) + ")";
  }
  return text;
}

}  // namespace

std::string verdict_line(const IceReport& report) {
  switch (report.verdict) {
    case Verdict::kIce:
      return std::string(report.ice_rings.size() == 1 ? "ice in ring " : "ice in rings ") +
             ring_list(report, report.ice_rings);
    case Verdict::kPossible:
      return std::string(report.possible_rings.size() == 1 ? "possible ice in ring "
                                                           : "possible ice in rings ") +
             ring_list(report, report.possible_rings);
    case Verdict::kClean:
      break;
  }
  return "no ice found";
}

std::string report_text(const IceReport& report) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  const DataDescription& data = report.data;
  text << report.file << ": " << data.space_group << ", cell volume "
       << std::setprecision(6) << data.cell_volume << " A^3, " << data_kind_name(data.kind);
  for (std::size_t i = 0; i < data.labels.size(); ++i)
    text << (i == 0 ? " " : ", ") << data.labels[i];
  text << ", " << data.reflections << " reflections, " << std::fixed
       << std::setprecision(2) << data.d_max << "-" << data.d_min << " A\n\n";
  text << "Ring  d range (A)    Covered  ScoreHighest  Excess  Ratio  NObs  Call\n";
  for (const RingAssessment& ring : report.rings) {
    text << std::setw(4) << ring.ring << "  " << std::setw(13)
         << d_range(ring.d_max, ring.d_min) << "  " << (ring.covered ? "yes" : "no ")
         << "      " << std::setw(12) << ring.score_highest << "  " << std::setw(6)
         << ring.excess << "  " << std::setw(5) << ring.ratio_to_iqr << "  "
         << std::setw(4) << ring.nobs_highest << "  " << ring_call_name(ring.call) << '\n';
  }
  text << '\n' << verdict_line(report) << '\n';
  if (!report.exclude.empty()) {
    text << "\nExclude when reprocessing:\n";
    for (const auto& range : report.exclude)
      text << "EXCLUDE_RESOLUTION_RANGE= " << range.first << ' ' << range.second << '\n';
    for (const auto& range : report.exclude)
      text << range.first << ' ' << range.second << '\n';
  }
  return text.str();
}

std::string report_json(const IceReport& report) {
  using nlohmann::json;
  json rings = json::array();
  for (const RingAssessment& ring : report.rings)
    rings.push_back({{"ring", ring.ring},
                     {"d_max", ring.d_max},
                     {"d_min", ring.d_min},
                     {"covered", ring.covered},
                     {"score_highest", ring.score_highest},
                     {"ratio_to_iqr", ring.ratio_to_iqr},
                     {"nobs_highest", ring.nobs_highest},
                     {"excess", ring.excess},
                     {"excess_ratio", ring.excess_ratio},
                     {"bins", ring.bins},
                     {"observations", ring.observations},
                     {"call", ring_call_name(ring.call)}});
  json exclude = json::array();
  for (const auto& range : report.exclude)
    exclude.push_back({{"d_max", range.first}, {"d_min", range.second}});
  json bins = json::array();
  for (const BinRow& bin : report.bins)
    bins.push_back({{"size", bin.size},
                    {"start", bin.start},
                    {"end", bin.end},
                    {"ires_squared", bin.ires_squared},
                    {"weakest", bin.weakest},
                    {"strongest", bin.strongest},
                    {"mean", bin.mean},
                    {"var", bin.var},
                    {"std_mean", bin.std_mean},
                    {"est_std_mean", bin.est_std_mean},
                    {"score", bin.score},
                    {"outlier_in_ice_ring", bin.outlier_in_ice_ring},
                    {"ring", bin.ring}});
  json thresholds = json::array();
  for (const ScoreThreshold& threshold : report.score_thresholds)
    thresholds.push_back({{"call", ring_call_name(threshold.call)},
                          {"score", threshold.score},
                          {"rule", threshold.rule}});
  const DataDescription& data = report.data;
  const json document = {
      {"file", report.file},
      {"version", report.version},
      {"verdict", verdict_name(report.verdict)},
      {"verdict_line", verdict_line(report)},
      {"ice_rings", report.ice_rings},
      {"possible_rings", report.possible_rings},
      {"exclude", exclude},
      {"non_ice_score_iqr", report.non_ice_score_iqr},
      {"cell_volume", report.cell_volume},
      {"resolution_limit", report.resolution_limit},
      {"bin_width", report.bin_width},
      {"data",
       {{"kind", data_kind_name(data.kind)},
        {"labels", data.labels},
        {"space_group", data.space_group},
        {"cell", data.cell},
        {"reflections", data.reflections},
        {"d_max", data.d_max},
        {"d_min", data.d_min}}},
      {"rings", rings},
      {"score_thresholds", thresholds},
      {"bins", bins}};
  // Invalid UTF-8 in a file name or label is replaced, not a failure.
  return document.dump(2, ' ', false, json::error_handler_t::replace) + '\n';
}

}  // namespace hoarscan
