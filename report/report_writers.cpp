// Text and JSON forms of a report. Numbers are formatted in the classic locale
// whatever the client's global one.
#include "report/report_writers.h"

#include <algorithm>  // for std::find
#include <cmath>
#include <iomanip>
#include <memory>  // for std::make_shared
#include <ostream>
#include <sstream>
#include <utility>  // for std::move

#include <nlohmann/json.hpp>

#include "report/ring_calls.h"
#include "util/text_utils.h"

namespace hoarscan {

namespace {

// Two decimals, three where two would print both ends of a ring alike (rings 24
// and 25 lie 0.006 A apart).
int d_decimals(double d_max, double d_min) {
  // Both ends are compared in whole hundredths, which is what two decimals would show: 3.48 and
  // 3.37 give 348 and 337, so two are enough, while 1.524 and 1.518 both give 152 and need the
  // third.
  return std::round(d_max * 100) == std::round(d_min * 100) ? 3 : 2;
}

// The smaller d comes first, as in "3.37-3.48 A". The exclusion lines and the page put the larger
// one first, so the two kinds of text cannot be swapped.
std::string d_range(double d_max, double d_min) {
  std::ostringstream text = classic_stream();
  text << std::fixed << std::setprecision(d_decimals(d_max, d_min)) << d_min << '-' << d_max
       << " A";
  return text.str();
}

// An exclusion range rounded outwards to 0.01 A, so that it holds the whole ring;
// the 1e-9 keeps an end that already lies on 0.01 A where it is.
std::pair<std::string, std::string> exclusion_ends(double d_max, double d_min) {
  std::ostringstream outer = classic_stream();
  std::ostringstream inner = classic_stream();
  // 3.481 becomes 348.1, is raised to 349 and prints as 3.49; an inner end of 3.373 goes down to
  // 3.37. For an end of exactly 3.48 the product can come out a hair above 348, and without the
  // small subtraction it would be raised to 3.49.
  outer << std::fixed << std::setprecision(2) << std::ceil(d_max * 100 - 1e-9) / 100;
  inner << std::fixed << std::setprecision(2) << std::floor(d_min * 100 + 1e-9) / 100;
  return {outer.str(), inner.str()};
}

std::string ring_list(const IceReport& report, const std::vector<int>& numbers) {
  std::string text;
  for (const int number : numbers) {
    // Ring n is taken from place n - 1, so report.rings has to be in ring order from 1 without
    // gaps. A number past the end throws std::out_of_range, and so does 0, which wraps to a huge
    // index.
    const RingAssessment& ring = report.rings.at(static_cast<std::size_t>(number - 1));
    if (!text.empty())
      text += ", ";
    text += std::to_string(number) + " (" + d_range(ring.d_max, ring.d_min) + ")";
  }
  return text;
}

std::string values_name(DataKind kind) {
  // There is no default case, so a compiler can warn when a new kind is not handled; until then
  // such a kind would read as "no values".
  switch (kind) {
    case DataKind::kIntensities:
      return "mean intensities";
    case DataKind::kAnomalous:
      return "anomalous pairs";
    case DataKind::kAmplitudes:
      return "amplitudes";
    case DataKind::kAnomalousAmplitudes:
      return "anomalous amplitude pairs";
    case DataKind::kNone:
      break;
  }
  return "no values";
}

// A value in a column of the ring table: "-" where there is none.
std::string cell(double value, int decimals) {
  // The dash is plain ASCII and one character wide, so the setw columns of the text table stay
  // aligned; the page has its own dash of three bytes, which setw would count as three.
  return std::isnan(value) ? "-" : fixed_text(value, decimals);
}

// A share as a signed percentage: "+12%"; "-" where there is none.
std::string percent(double share) {
  // The factor turns the fraction into percent before rounding to whole numbers: 0.123 is
  // formatted from 12.3.
  return std::isnan(share) ? "-" : fixed_text(100 * share, 0, true) + '%';
}

// For sentences, with a space behind each comma and nothing for an empty list. Table columns use
// ring_numbers instead.
std::string numbers(const std::vector<int>& rings) {
  std::string text;
  for (const int ring : rings)
    text += (text.empty() ? "" : ", ") + std::to_string(ring);
  return text;
}

// "61-100, 121-140": the ranges whose rings (ice or possible) hold `ring`,
// neighbouring ones joined.
std::string images_with(const IceReport& report, int ring, bool ice) {
  // Runs are pairs of first and last image, both included. An empty result means that no range has
  // the ring on the chosen list, and image_range_lines and image_ring_exclusions use it as that
  // test.
  std::vector<std::pair<int, int>> runs;
  for (const ImageRangeReport& range : report.image_ranges) {
    const std::vector<int>& rings = ice ? range.ice_rings : range.possible_rings;
    if (std::find(rings.begin(), rings.end(), ring) == rings.end())
      continue;
    // A range extends the last run when it starts one image after the run's end: 1-20, 21-40 and
    // 61-80 give "1-40, 61-80". Looking at the last run alone is enough only while image_ranges is
    // in ascending order, without overlaps.
    if (!runs.empty() && runs.back().second + 1 == range.first_image)
      runs.back().second = range.last_image;
    else
      runs.emplace_back(range.first_image, range.last_image);
  }
  std::string text;
  for (const auto& run : runs)
    text += (text.empty() ? "" : ", ") + std::to_string(run.first) + "-" +
            std::to_string(run.second);
  return text;
}

// A table cell needs something in it, hence the dash for an empty list. The commas have no space
// so that the column stays narrow.
std::string ring_numbers(const std::vector<int>& rings) {
  if (rings.empty())
    return "-";
  std::string text;
  for (const int ring : rings)
    text += (text.empty() ? "" : ",") + std::to_string(ring);
  return text;
}

// Writes into the stream of report_text, so it takes over that stream's locale and number format,
// and any setting changed here stays in force for what follows. That is why the rows go back to
// right alignment at their end.
void write_image_ranges(const IceReport& report, std::ostringstream& text) {
  text << "\nBy image range (" << report.image_ranges.size()
       << (report.image_ranges.size() == 1 ? " range" : " ranges")
       << ", each merged and analysed on its own; a range's ice needs CombinedZ > "
       << range_ice_z() << "):\n\n"
       << "Images         Observations  Reflections  Verdict       Ice rings  Possible "
          "rings\n";
  for (const ImageRangeReport& range : report.image_ranges) {
    // The two numbers are joined before they reach the stream, because setw pads just the next
    // item; written separately, the first number alone would be padded to 13 and the rest would
    // push the columns out of line.
    text << std::left << std::setw(13)
         << (std::to_string(range.first_image) + "-" + std::to_string(range.last_image))
         << std::right << "  " << std::setw(12) << range.observations << "  ";
    // The reason takes the place of the remaining columns. The range's reflections, verdict and
    // ring lists are not read in this case.
    if (!range.analysed) {
      text << "not analysed: " << range.failure << '\n';
      continue;
    }
    // Wide enough for "undetermined".
    text << std::setw(11) << range.reflections << "  " << std::left << std::setw(12)
         << verdict_name(range.verdict) << "  " << std::setw(9)
         << ring_numbers(range.ice_rings) << "  " << ring_numbers(range.possible_rings)
         << std::right << '\n';
  }
  // The lines tell the same calls ring by ring, where the table goes range by range. The blank
  // line is written only if there are any, so a sweep with no ring called ends at the table.
  const std::vector<std::string> lines = image_range_lines(report);
  if (!lines.empty())
    text << '\n';
  for (const std::string& line : lines)
    text << line << '\n';
}

}  // namespace

// The rings called ice on their own evidence. Those with form_supported set owe their call to the
// form of ice, so they are left out where a sentence names the rings that tell the form. They do
// remain in the call column and the ice verdict.
std::vector<int> form_rings(const IceReport& report) {
  std::vector<int> rings;
  for (const RingAssessment& ring : report.rings)
    if (ring.call == RingCall::kIce && !ring.form_supported)
      rings.push_back(ring.ring);
  return rings;
}

std::string joined_words(const std::vector<std::string>& items) {
  std::string text;
  // The first item is tested before the last, so a single one gets no "and". Three give "a, b and
  // c", two give "a and b", and an empty list gives an empty string. The items are joined as they
  // are, without escaping.
  for (std::size_t i = 0; i < items.size(); ++i)
    text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
  return text;
}

std::string joined_numbers(const std::vector<int>& rings) {
  std::vector<std::string> items;
  for (const int ring : rings)
    items.push_back(std::to_string(ring));
  return joined_words(items);
}

std::vector<std::string> image_range_lines(const IceReport& report) {
  std::vector<std::string> lines;
  // All the ice lines come before the first possible one. A ring that is ice in some ranges and
  // possible in others gets a line in both groups, each with its own images.
  for (const bool ice : {true, false})
    for (const RingAssessment& ring : report.rings) {
      const std::string images = images_with(report, ring.ring, ice);
      if (!images.empty())
        lines.push_back(std::string(ice ? "ice in ring " : "possible ice in ring ") +
                        std::to_string(ring.ring) + " (" + d_range(ring.d_max, ring.d_min) +
                        ") on images " + images);
    }
  return lines;
}

// One line for each pair, in the report's order. Images 61 to 100 give "EXCLUDE_DATA_RANGE= 61
// 100", both ends included.
std::vector<std::string> xds_image_exclusion_lines(const IceReport& report) {
  std::vector<std::string> lines;
  for (const auto& images : report.exclude_images)
    lines.push_back("EXCLUDE_DATA_RANGE= " + std::to_string(images.first) + " " +
                    std::to_string(images.second));
  return lines;
}

std::vector<std::pair<double, double>> image_ring_exclusions(const IceReport& report) {
  // The rings called ice on some images only, which the sweep's own exclusion
  // does not hold.
  std::vector<std::pair<double, double>> ranges;
  // Ring exclusions are offered as the other choice to leaving images out. Without images to leave
  // out there is nothing to choose between, so the list stays empty whatever the single ranges
  // say.
  if (report.exclude_images.empty())
    return ranges;
  // A ring is taken if at least one range calls it ice and the whole sweep does not; one that is
  // in ice_rings is skipped, as the sweep's verdict deals with it. The pairs hold d_max first, the
  // order exclusion_ends expects, and are not rounded yet.
  for (const RingAssessment& ring : report.rings)
    if (!images_with(report, ring.ring, true).empty() &&
        std::find(report.ice_rings.begin(), report.ice_rings.end(), ring.ring) ==
            report.ice_rings.end())
      ranges.emplace_back(ring.d_max, ring.d_min);
  return ranges;
}

std::vector<std::string> xds_image_ring_exclusion_lines(const IceReport& report) {
  std::vector<std::string> lines;
  for (const auto& range : image_ring_exclusions(report)) {
    // Rounded the same way as the sweep's own lines, so a ring gets the same limits whichever list
    // it appears in.
    const auto ends = exclusion_ends(range.first, range.second);
    lines.push_back("EXCLUDE_RESOLUTION_RANGE= " + ends.first + " " + ends.second);
  }
  return lines;
}

std::string ice_form_line(const IceReport& report) {
  // An empty string stands for no form. report_text checks the form before writing, as it would
  // otherwise print an empty line.
  switch (report.ice_form) {
    case IceForm::kHexagonal:
      return "the rings of hexagonal ice: 3.90, 3.44 or 2.07 A, which cubic ice lacks, "
             "called ice";
    case IceForm::kCubic:
      return "the rings of cubic ice: 3.67, 2.25 or 1.92 A called ice, rings 1 and 3 "
             "(3.90 and 3.44 A, only in hexagonal ice) not";
    case IceForm::kNone:
      break;
  }
  return "";
}

// The one place where the verdict is put into words: the text report, the page's title and heading
// and the JSON's verdict_line use it. The result is plain text, so the page has to escape it.
std::string verdict_line(const IceReport& report) {
  switch (report.verdict) {
    case Verdict::kIce:
      // The ring's own d range is given here, not the outward-rounded one of the exclusion lines,
      // so the two can differ by a hundredth.
      return std::string(report.ice_rings.size() == 1 ? "ice in ring " : "ice in rings ") +
             ring_list(report, report.ice_rings);
    case Verdict::kPossible:
      return std::string(report.possible_rings.size() == 1 ? "possible ice in ring "
                                                           : "possible ice in rings ") +
             ring_list(report, report.possible_rings);
    case Verdict::kUndetermined:
      return "undetermined: no ring could be judged";
    case Verdict::kClean:
      break;
  }
  return "no ice found";
}

std::vector<std::string> d_range_exclusion_lines(const IceReport& report) {
  std::vector<std::string> lines;
  for (const auto& range : report.exclude) {
    // The larger d comes first, as in "3.49-3.37": low to high resolution, the same order as in
    // the XDS lines.
    const auto ends = exclusion_ends(range.first, range.second);
    lines.push_back(ends.first + '-' + ends.second);
  }
  return lines;
}

// Uses the same ranges and the same rounding as d_range_exclusion_lines, so the two lists always
// describe the same limits. Both are empty when report.exclude is, and callers leave out their
// headings then.
std::vector<std::string> xds_exclusion_lines(const IceReport& report) {
  std::vector<std::string> lines;
  for (const auto& range : report.exclude) {
    const auto ends = exclusion_ends(range.first, range.second);
    lines.push_back("EXCLUDE_RESOLUTION_RANGE= " + ends.first + " " + ends.second);
  }
  return lines;
}

std::string report_text(const IceReport& report) {
  // The whole report goes through this one stream, helpers included. Decimals are set by cell and
  // percent, which return finished strings, so the stream itself keeps its default number format.
  std::ostringstream text = classic_stream();
  const DataDescription& data = report.data;
  text << report.file << ": ";
  // Filled in for data merged from single observations. The reflection count then appears twice,
  // here as the result of merging and again in the description shared with merged input.
  if (data.source_observations > 0) {
    text << data.source_format << ", " << data.source_observations << " observations";
    if (data.images > 0)
      text << " on " << data.images << " images";
    if (data.left_out_observations > 0)
      text << " (" << data.left_out_observations << " with no value or sigma <= 0 left out)";
    text << " merged to " << data.reflections << " reflections; ";
  }
  text << "space group " << data.space_group << ", cell volume " << cell(data.cell_volume, 0)
       << " A^3, " << values_name(data.kind);
  // Labels are taken in pairs, a value and the column behind it: four labels A, B, C and D print
  // as "A/B, C/D". An odd place gets the slash, an even one after the first gets the comma.
  for (std::size_t i = 0; i < data.labels.size(); ++i)
    text << (i == 0 ? " " : i % 2 == 1 ? "/" : ", ") << data.labels[i];
  text << ", " << data.reflections << " measured reflections, " << cell(data.d_max, 2) << "-"
       << cell(data.d_min, 2) << " A\n\n";

  text << "Spread of the ice-free bin scores (NonIceScoreIQR): "
       << cell(report.non_ice_score_iqr, 3) << "\n";
  if (!report.ring_table.empty())
    text << "Rings from " << report.ring_table << " (" << report.rings.size()
         << (report.rings.size() == 1 ? " range" : " ranges") << ")\n";
  text << "\nZ: the ring's best run of 3 or more bins (of 4 or more observations) above the "
          "bin scores of\nthe ice-free bins beside it; IntensityZ: the intensity the run "
          "adds above theirs (Added,\nas a share of their level); both against the same "
          "statistics of null rings, windows as\nwide in this file's ice-free ranges (P: the "
          "share of them with a Z as high).\nCombinedZ = (Z + IntensityZ) / sqrt(2).";
  // Any threshold that is not for ice is titled as possible, so a third kind of call in the list
  // would need a title of its own.
  for (const CallThreshold& threshold : report.call_thresholds)
    text << (threshold.call == RingCall::kIce ? "\nIce: " : "\nPossible: ") << threshold.rule
         << '.';
  text << "\n\n";
  // The headings are spaced by hand to the widths set in the loop below, with two spaces between
  // columns. A change to one setw has to be made in this line too.
  text << "Ring  d range (A)      Data  ScoreHighest  Ratio  ExcessRatio      Z  IntensityZ  "
          "CombinedZ   Added      P  RunBins  Bins   NObs  Call\n";
  for (const RingAssessment& ring : report.rings) {
    // The values reach setw as finished strings, so a missing one is padded like a number and the
    // columns hold. The yes and no are filled up to four characters by hand.
    text << std::setw(4) << ring.ring << "  " << std::left << std::setw(15)
         << d_range(ring.d_max, ring.d_min) << std::right << "  "
         << (ring.covered ? "yes " : "no  ") << "  " << std::setw(12)
         << cell(ring.score_highest, 2) << "  " << std::setw(5) << cell(ring.ratio_to_iqr, 2)
         << "  " << std::setw(11) << cell(ring.excess_ratio, 2) << "  " << std::setw(5)
         << cell(ring.z, 2) << "  " << std::setw(10) << cell(ring.intensity_z, 2) << "  "
         << std::setw(9) << cell(ring.combined_z, 2) << "  " << std::setw(6)
         << percent(ring.added_fraction) << "  " << std::setw(5) << cell(ring.probability, 3)
         << "  " << std::setw(7) << ring.z_run_bins << "  " << std::setw(4) << ring.bins
         << "  " << std::setw(5) << ring.observations << "  " << ring_call_name(ring.call)
         << '\n';
  }
  text << '\n' << verdict_line(report) << '\n';
  if (report.ice_form != IceForm::kNone)
    text << ice_form_line(report) << '\n';
  // Takes a pointer to one of the boolean members, so that a single loop serves all three flags.
  // It returns ring numbers and not pointers, which is what ring_list needs.
  const auto moved_by_form = [&report](bool RingAssessment::*flag) {
    std::vector<int> rings;
    for (const RingAssessment& ring : report.rings)
      if (ring.*flag)
        rings.push_back(ring.ring);
    return rings;
  };
  // These three lists explain calls that the Z columns alone would not account for. form_notes on
  // the page tells the same three cases in the same order, so a change of wording or condition
  // belongs in both.
  const std::vector<int> contradicted = moved_by_form(&RingAssessment::form_contradicted);
  if (!contradicted.empty())
    text << "not ice by the form: ring" << (contradicted.size() == 1 ? " " : "s ")
         << ring_list(report, contradicted)
         << ", possible on its own, but only hexagonal ice has it and its strongest "
            "ring, 1 (3.90 A), adds nothing\n";
  const std::vector<int> silent = moved_by_form(&RingAssessment::strongest_rings_silent);
  if (!silent.empty())
    text << "not ice by the strongest rings: ring" << (silent.size() == 1 ? " " : "s ")
         << ring_list(report, silent)
         << (silent.size() == 1 ? ", ice on its own, but " : ", ice on their own, but ")
         << "none of rings 1 to 3 (3.90, 3.67, 3.44 A) that could be judged leans to ice, "
            "and every form of ice shows some of them more strongly\n";
  const std::vector<int> supported = moved_by_form(&RingAssessment::form_supported);
  if (!supported.empty()) {
    // The promoted rings open the sentence and the rings that show the form close it. form_rings
    // leaves out the promoted ones, so no ring is named as evidence for itself.
    const std::vector<int> named = form_rings(report);
    text << "ice by the form: ring" << (supported.size() == 1 ? " " : "s ")
         << ring_list(report, supported)
         << (supported.size() == 1 ? ", short of ice on its own, but "
                                   : ", short of ice on their own, but ")
         << (supported.size() == 1 ? "a ring" : "rings") << " of the "
         << ice_form_name(report.ice_form) << " ice that "
         << (named.size() == 1 ? "ring " : "rings ") << joined_numbers(named) << " show"
         << (named.size() == 1 ? "s" : "") << '\n';
  }
  // When the verdict itself is possible ice, the verdict line has already listed these rings, and
  // this line would say it again.
  if (!report.possible_rings.empty() && report.verdict != Verdict::kPossible)
    text << "possible ice also in ring" << (report.possible_rings.size() == 1 ? " " : "s ")
         << ring_list(report, report.possible_rings) << '\n';
  // Written with numbers and not ring_list, so the rings appear without their d ranges.
  if (!report.not_judged_rings.empty())
    text << "not judged (too few observations, or too few ice-free bins beside the ring or "
            "elsewhere to weigh it against): ring"
         << (report.not_judged_rings.size() == 1 ? " " : "s ")
         << numbers(report.not_judged_rings) << '\n';
  if (!report.image_ranges.empty())
    write_image_ranges(report, text);
  // The sweep's exclusion and the one for single images are tested separately. A report can have
  // both, one or neither, and each block brings its own heading.
  if (!report.exclude.empty()) {
    text << "\nTo exclude when reprocessing (rounded outwards), as XDS.INP lines:\n";
    for (const std::string& line : xds_exclusion_lines(report))
      text << line << '\n';
    text << "and as d ranges (A):\n";
    for (const std::string& line : d_range_exclusion_lines(report))
      text << line << '\n';
  }
  if (!report.exclude_images.empty()) {
    // Fetched before the heading is written because it is needed twice, for the test and for the
    // loop.
    const std::vector<std::string> ring_lines = xds_image_ring_exclusion_lines(report);
    text << "\nIce on some images only: to leave those images out when reprocessing, as "
            "XDS.INP lines:\n";
    for (const std::string& line : xds_image_exclusion_lines(report))
      text << line << '\n';
    if (!ring_lines.empty()) {
      text << "or, keeping them, the resolution ranges of the rings called there:\n";
      for (const std::string& line : ring_lines)
        text << line << '\n';
    }
  }
  // Up to here nothing has left the function; the text is complete before the caller gets any of
  // it.
  return text.str();
}

namespace {

// The JSON writer's output, gathered into large pieces for the stream, whose
// own calls would cost more than the writing if made for every token.
class StreamPieces : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  // Reserving the full piece at the start spares the buffer from growing in steps. The stream is
  // held by reference and has to outlive this object.
  explicit StreamPieces(std::ostream& out) : out_(out) { pieces_.reserve(kPiece); }
  void write_character(char c) override {
    pieces_.push_back(c);
    if (pieces_.size() >= kPiece)
      Flush();
  }
  // The text is appended whole before the size is checked, so a piece can be longer than kPiece
  // when a long string arrives; nothing is split and the order is kept.
  void write_characters(const char* text, std::size_t length) override {
    pieces_.append(text, length);
    if (pieces_.size() >= kPiece)
      Flush();
  }
  // There is no destructor that does this, so whoever uses the class must call it once at the end,
  // or the last part below kPiece is lost. Clearing the string keeps its memory for the next piece
  // in common library implementations.
  void Flush() {
    out_.write(pieces_.data(), static_cast<std::streamsize>(pieces_.size()));
    pieces_.clear();
  }

 private:
  // 65536 characters, the size at which the gathered text is passed on.
  static constexpr std::size_t kPiece = 1 << 16;
  std::ostream& out_;
  std::string pieces_;
};

// Builds the document that both report_json and report_json_writer print, so a field added here
// reaches either form. NaN and infinite values are kept as numbers here and come out as null when
// the library prints them. The library's default object sorts its keys, so the order of the fields
// in this function is not the order in the output.
nlohmann::json report_document(const IceReport& report) {
  using nlohmann::json;
  // Made an array explicitly: a default json value is null, and a report without rings would then
  // give null where readers expect an empty list. The same holds for the other lists below.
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
                     {"flank_level", ring.flank_level},
                     {"run_bins", ring.run_bins},
                     {"z_local", ring.z_local},
                     {"z_run_bins", ring.z_run_bins},
                     {"added_intensity", ring.added_intensity},
                     {"added_fraction", ring.added_fraction},
                     {"intensity_z_local", ring.intensity_z_local},
                     {"z", ring.z},
                     {"probability", ring.probability},
                     {"intensity_z", ring.intensity_z},
                     {"combined_z", ring.combined_z},
                     {"null_rings", ring.null_rings},
                     {"spills", ring.spills},
                     {"form_supported", ring.form_supported},
                     {"form_contradicted", ring.form_contradicted},
                     {"strongest_rings_silent", ring.strongest_rings_silent},
                     {"bins", ring.bins},
                     {"observations", ring.observations},
                     {"call", ring_call_name(ring.call)}});
  json exclude = json::array();
  for (const auto& range : report.exclude)
    exclude.push_back({{"d_max", range.first}, {"d_min", range.second}});
  json bins = json::array();
  // The bins carry no number of their own; their place in the list is the number the page's table
  // shows, so the order must be kept.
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
  // The threshold's z is written under the name combined_z, since that is the value the rule is
  // applied to.
  for (const CallThreshold& threshold : report.call_thresholds)
    thresholds.push_back({{"call", ring_call_name(threshold.call)},
                          {"combined_z", threshold.z},
                          {"rule", threshold.rule}});
  json image_ranges = json::array();
  for (const ImageRangeReport& range : report.image_ranges) {
    // Three lists side by side, filled in the same loop: place k in each belongs to the same entry
    // of range.rings. The ring numbers are not written, so all three have to grow together and in
    // ring order.
    json excess_ratios = json::array(), combined = json::array(), calls = json::array();
    for (const RingAssessment& ring : range.rings) {
      excess_ratios.push_back(ring.excess_ratio);
      combined.push_back(ring.combined_z);
      calls.push_back(ring_call_name(ring.call));
    }
    // Exactly one of verdict and failure is null, depending on whether the range was analysed.
    // Both sides of each choice are wrapped in json because the conditional operator needs one
    // common type.
    image_ranges.push_back(
        {{"first_image", range.first_image},
         {"last_image", range.last_image},
         {"observations", range.observations},
         {"reflections", range.reflections},
         {"verdict", range.analysed ? json(verdict_name(range.verdict)) : json(nullptr)},
         {"ice_rings", range.ice_rings},
         {"possible_rings", range.possible_rings},
         {"excess_ratios", excess_ratios},
         {"combined_z", combined},
         {"calls", calls},
         {"failure", range.analysed ? json(nullptr) : json(range.failure)}});
  }
  json exclude_images = json::array();
  for (const auto& images : report.exclude_images)
    exclude_images.push_back({{"first_image", images.first}, {"last_image", images.second}});
  const DataDescription& data = report.data;
  // The lists are moved in, not copied: the bins' objects are most of the
  // memory a report takes.
  return {
      {"schema_version", kReportSchemaVersion},
      {"file", report.file},
      {"version", report.version},
      {"verdict", verdict_name(report.verdict)},
      {"verdict_line", verdict_line(report)},
      {"ice_rings", report.ice_rings},
      {"possible_rings", report.possible_rings},
      {"not_judged_rings", report.not_judged_rings},
      {"ice_form", report.ice_form == IceForm::kNone ? json(nullptr)
                                                     : json(ice_form_name(report.ice_form))},
      {"ring_table", report.ring_table.empty() ? json(nullptr) : json(report.ring_table)},
      {"exclude", std::move(exclude)},
      {"xds_exclude", xds_exclusion_lines(report)},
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
        {"d_min", data.d_min},
        {"source_format", data.source_format},
        {"source_observations", data.source_observations},
        {"left_out_observations", data.left_out_observations},
        {"images", data.images}}},
      {"rings", std::move(rings)},
      {"image_ranges", std::move(image_ranges)},
      {"exclude_images", std::move(exclude_images)},
      {"xds_exclude_images", xds_image_exclusion_lines(report)},
      // The other way out, as the text gives it: keep those images, exclude their rings.
      {"xds_exclude_keeping_images", xds_image_ring_exclusion_lines(report)},
      {"call_thresholds", std::move(thresholds)},
      {"bins", std::move(bins)}};
}

}  // namespace

// Invalid UTF-8 in a file name or label is replaced, not a failure.
std::string report_json(const IceReport& report) {
  using nlohmann::json;
  // The third argument keeps characters beyond ASCII as UTF-8 instead of escaping them. Indent and
  // error handling must stay the same as in report_json_writer, so that both give the same text.
  return report_document(report).dump(2, ' ', false, json::error_handler_t::replace) + '\n';
}

std::function<void(std::ostream&)> report_json_writer(const IceReport& report) {
  using nlohmann::json;
  // The document is built now and not when the writer runs, so the report may change or go away in
  // between. std::function needs something it can copy, and the shared pointer makes such copies
  // share one document instead of doubling it.
  auto document = std::make_shared<const json>(report_document(report));
  return [document](std::ostream& out) {
    // The serializer takes its output as a shared pointer, which is why this is not a plain local
    // object. It is made anew for each call, so the writer can be run more than once, on different
    // streams.
    const auto pieces = std::make_shared<StreamPieces>(out);
    // This class is in the library's detail namespace and not part of its public interface, so it
    // needs checking when the library is updated.
    nlohmann::detail::serializer<json> writer(pieces, ' ', json::error_handler_t::replace);
    // Pretty printing on, escaping to ASCII off, two spaces of indent: the values that dump in
    // report_json leads to.
    writer.dump(*document, true, false, 2);
    pieces->write_character('\n');
    // Comes after the closing newline, since that too is still in the buffer.
    pieces->Flush();
  };
}

void write_report_json(const IceReport& report, std::ostream& out) {
  // The document is held in memory as a tree, but its text passes through in pieces, which spares
  // the full string that report_json would build.
  report_json_writer(report)(out);
}

}  // namespace hoarscan
