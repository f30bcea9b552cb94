// Formatting of the batch tables. Numbers are written with std::to_chars,
// which ignores every locale, so the tables read the same everywhere.
#include "batch/result_tables.h"

#include <charconv>  // for std::to_chars
#include <cmath>
#include <fstream>
#include <stdexcept>

#include "reflections/reflection_data.h"

namespace hoarscan {

const char* const kSummaryHeader =
    "File\tStatus\tVerdict\tIceRings\tPossibleRings\tKind\tLabels\tBlock\tReflections\tResLim"
    "it\tSeconds"
    "\tMessage\n";
const char* const kRingTableHeader =
    "File\tRing\tDMax\tDMin\tCovered\tScoreHighest\tExcess\tExcessRatio\tFlankLevel"
    "\tRunBins\tBins\tObservations\tRatioToIQR\tNObsHighest\tZ\tIntensityZ\tCombinedZ"
    "\tProbability\tAddedFraction\tCall\tFirstImage\tLastImage\n";

namespace {

// Verdict, IceRings, PossibleRings, Kind, Labels, Block, Reflections, ResLimit.
constexpr int kReportFields = 8;

template <class Items, class Format>
std::string joined(const Items& items, Format format) {
  std::string text;
  for (const auto& item : items) {
    if (!text.empty())
      text += ',';
    text += format(item);
  }
  return text;
}

// In brackets, "[2,5]" and "[]" as much as "[2]": a bare "2" would make
// pandas and R read a column without a two-ring file as numbers, and an
// empty field as NaN.
std::string ring_list(const std::vector<int>& rings) {
  return '[' + joined(rings, [](int ring) { return std::to_string(ring); }) + ']';
}

}  // namespace

std::string tsv_field(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\r':
        escaped += "\\r";
        break;
      case '"':
        escaped += "\"\"";
        break;
      default:
        escaped += c;
    }
  }
  // R drops a double quote anywhere in a field and pandas one at its start,
  // unless the field is quoted as in CSV; both read "" inside as one quote.
  if (text.find('"') != std::string::npos)
    return '"' + escaped + '"';
  return escaped;
}

std::string tsv_number(double value) {
  // std::to_chars writes "-nan" for a NaN with its sign bit set; the tables
  // have one spelling for "not available".
  if (std::isnan(value))
    return "nan";
  char text[32];
  // Nor a "-0": -0.0 == 0.0, and a table means the same by both.
  const auto result =
      std::to_chars(std::begin(text), std::end(text), value == 0 ? 0.0 : value);
  return std::string(text, result.ptr);
}

std::string summary_fields(const IceReport& report) {
  const DataDescription& data = report.data;
  std::string fields = verdict_name(report.verdict);
  fields += '\t';
  fields += ring_list(report.ice_rings);
  fields += '\t';
  fields += ring_list(report.possible_rings);
  fields += '\t';
  fields += data_kind_name(data.kind);
  fields += '\t';
  fields += tsv_field(joined(data.labels, [](const std::string& label) { return label; }));
  fields += '\t';
  fields += tsv_field(data.block);
  fields += '\t';
  fields += std::to_string(data.reflections);
  fields += '\t';
  fields += tsv_number(report.resolution_limit);
  return fields;
}

std::string empty_summary_fields() { return std::string(kReportFields - 1, '\t'); }

const char* row_status_name(RowStatus status) {
  switch (status) {
    case RowStatus::kOk:
      return "ok";
    case RowStatus::kTimeout:
      return "timeout";
    case RowStatus::kFailed:
      break;
  }
  return "failed";
}

std::string summary_row(const std::string& file, RowStatus status, const std::string& fields,
                        double seconds, const std::string& message) {
  char seconds_text[32];
  const auto end = std::to_chars(std::begin(seconds_text), std::end(seconds_text), seconds,
                                 std::chars_format::fixed, 3);
  return tsv_field(file) + '\t' + row_status_name(status) + '\t' + fields + '\t' +
         std::string(seconds_text, end.ptr) + '\t' + tsv_field(message) + '\n';
}

namespace {

// Covered is written TRUE/FALSE, the one spelling both R and pandas read as
// logical. `images` holds the last two fields with their tabs: empty for the
// whole file, the first and last image for a range of an unmerged sweep.
void append_ring_rows(const std::string& file, const std::vector<RingAssessment>& rings,
                      const std::string& images, std::string& rows) {
  for (const RingAssessment& ring : rings) {
    rows += file;
    for (const std::string& field :
         {std::to_string(ring.ring), tsv_number(ring.d_max), tsv_number(ring.d_min),
          std::string(ring.covered ? "TRUE" : "FALSE"), tsv_number(ring.score_highest),
          tsv_number(ring.excess), tsv_number(ring.excess_ratio),
          tsv_number(ring.flank_level), std::to_string(ring.run_bins),
          std::to_string(ring.bins), std::to_string(ring.observations),
          tsv_number(ring.ratio_to_iqr), std::to_string(ring.nobs_highest),
          tsv_number(ring.z), tsv_number(ring.intensity_z), tsv_number(ring.combined_z),
          tsv_number(ring.probability), tsv_number(ring.added_fraction),
          std::string(ring_call_name(ring.call))}) {
      rows += '\t';
      rows += field;
    }
    rows += images;
    rows += '\n';
  }
}

}  // namespace

std::string ring_table_rows(const IceReport& report) {
  const std::string file = tsv_field(report.file);
  std::string rows;
  append_ring_rows(file, report.rings, "\t\t", rows);
  for (const ImageRangeReport& range : report.image_ranges)
    if (range.analysed)
      append_ring_rows(
          file, range.rings,
          '\t' + std::to_string(range.first_image) + '\t' + std::to_string(range.last_image),
          rows);
  return rows;
}

std::string first_field(const std::string& row) { return row.substr(0, row.find('\t')); }

void merge_tables(const std::vector<std::string>& paths, std::ostream& out,
                  std::vector<std::string>* dropped) {
  std::string header;
  for (const std::string& path : paths) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
      throw std::runtime_error(path + ": cannot be read");
    std::string line;
    if (!std::getline(in, line) || in.eof())
      throw std::runtime_error(path + ": no header line");
    if (header.empty())
      header = line;
    else if (line != header)
      throw std::runtime_error(path + ": its header differs from " + paths.front() + "'s");
    if (&path == &paths.front())
      out << header << '\n';
    while (std::getline(in, line)) {
      if (in.eof()) {
        if (dropped)
          dropped->push_back(path + ": last line has no newline (a run cut short); dropped");
        break;
      }
      out << line << '\n';
    }
  }
}

}  // namespace hoarscan
