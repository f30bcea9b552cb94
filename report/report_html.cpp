// The report page: the template's markers filled with the report's parts.
// Numbers in the classic locale.
#include "report/report_html.h"

#include <algorithm>  // for std::find
#include <cmath>      // for std::isnan, std::sqrt
#include <iomanip>
#include <map>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "report/page_assets.h"
#include "report/report_writers.h"
#include "report/ring_calls.h"
#include "util/html_text.h"
#include "util/text_utils.h"

namespace hoarscan {

namespace {

// Turns a finished report into one HTML page: report_html builds a map from marker name to text,
// with small builders for the longer parts, and fill_page_template puts those texts into the page
// template. The builders read the report, return ready markup and share no state. Text such as the
// file name and the column labels goes through html_escape, while numbers and fixed wording go in
// as they stand. Exclusion lines, the rings that tell the form of ice and joined lists come from
// report_writers, which keeps the page in step with the text report. A value that is NaN shows as
// this dash.
constexpr const char* kNotAvailable = "\xE2\x80\x93";  // en dash

std::string fixed(double value, int digits) {
  return std::isnan(value) ? kNotAvailable : fixed_text(value, digits);
}

std::string significant(double value, int digits) {
  return std::isnan(value) ? kNotAvailable : significant_text(value, digits);
}

// d range of a span in 1/d^2, low-resolution end first.
std::string d_range_of(double ires_squared_low, double ires_squared_high) {
  // A bound of 0 has no finite d, so it becomes NaN and prints as the dash; a negative or NaN
  // bound fails the same test. Bounds 0.04 and 0.0625 give 5.00 and 4.00, the larger d first.
  const double d_max = ires_squared_low > 0 ? 1.0 / std::sqrt(ires_squared_low) : NAN;
  const double d_min = ires_squared_high > 0 ? 1.0 / std::sqrt(ires_squared_high) : NAN;
  return fixed(d_max, 2) + "\xE2\x80\x93" + fixed(d_min, 2);
}

// The result ends up in a class attribute, where a space would split it into two classes; the
// hyphen keeps it one token. The table cell shows the name with its spaces.
std::string css_name(RingCall call) {
  std::string name = ring_call_name(call);
  for (char& c : name)
    if (c == ' ')
      c = '-';
  return name;
}

// Lines for a <pre>, one after another.
std::string pre_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines)
    text += (text.empty() ? "" : "\n") + line;
  return text;
}

// Under the whole sweep's exclusion, the images some ranges call ice in, which
// it does not cover: a reader of the verdict box alone must not miss them.
std::string images_pointer(const IceReport& report) {
  // The link leads to the images-ice heading, which image_range_section writes when both
  // image_ranges and exclude_images hold something. Keep the id the same in both places.
  if (report.exclude_images.empty())
    return "";
  std::vector<std::string> runs;
  // The entity makes this markup already, so the result must not go through html_escape later,
  // which would show the entity's letters to the reader.
  for (const auto& run : report.exclude_images)
    runs.push_back(std::to_string(run.first) + "&ndash;" + std::to_string(run.second));
  return "<p class=\"verdict-notes\" id=\"images-note\">Ice on some images only, not in the "
         "whole sweep: images " +
         joined_words(runs) +
         "; <a href=\"#images-ice\">below</a>, how to leave them out or keep them.</p>";
}

std::string exclusion_block(const IceReport& report) {
  // The pointer to the images stands behind the sentence here but in front of the boxes below. In
  // both cases it is an empty string when no images are to be excluded, so it can be joined
  // without a test.
  if (report.exclude.empty())
    return std::string(
               report.exclude_images.empty()
                   ? "<p class=\"exclusion-none\">Nothing to exclude: no ring is called "
                     "ice.</p>"
                   : "<p class=\"exclusion-none\">Nothing to exclude for the whole sweep: "
                     "no ring is called ice in it.</p>") +
           images_pointer(report);
  // The same lines as the text report's; numbers only, nothing to escape.
  const std::string xds = pre_lines(xds_exclusion_lines(report));
  // Both lists walk report.exclude in the same order with the same rounding, so line n of one box
  // is the same range as line n of the other.
  const std::string plain = pre_lines(d_range_exclusion_lines(report));
  return images_pointer(report) +
         "<div class=\"exclusion\">\n<div>\n<h3>Exclude when reprocessing (XDS.INP)</h3>\n"
         "<pre id=\"xds-lines\">" +
         xds +
         "</pre>\n"
         "<button type=\"button\" id=\"copy-xds\">Copy XDS lines</button>"
         "<span id=\"copy-status\" role=\"status\"></span>\n</div>\n"
         "<div>\n<h3>As d ranges (&#197;, low to high resolution)</h3>\n"
         "<pre id=\"d-ranges\">" +
         plain + "</pre>\n</div>\n</div>";
}

std::string share(double value) {
  // The share is a fraction: 0.12 is formatted as 12 with no decimals, and the percent sign is
  // added only when there is a number.
  return std::isnan(value) ? kNotAvailable : fixed_text(100 * value, 0, true) + '%';
}

// Three decimals where two would print both ends of a ring alike (rings 24
// and 25 lie 0.006 A apart).
std::string ring_d_range(const RingAssessment& ring) {
  // The ends are compared in whole hundredths, as two decimals would print them. 1.524 and 1.518
  // both round to 152 and get three decimals; 3.48 and 3.37 give 348 and 337 and keep two.
  const int digits = std::round(ring.d_max * 100) == std::round(ring.d_min * 100) ? 3 : 2;
  return fixed(ring.d_max, digits) + "\xE2\x80\x93" + fixed(ring.d_min, digits);
}

// Unmerged input: the chart of calls by ring and image range, drawn by the
// page's script with its legend, and what to exclude for ice on some images
// only; nothing for merged input.
std::string image_range_section(const IceReport& report) {
  if (report.image_ranges.empty())
    return "";
  // The limit is asked from range_ice_z instead of being written into the sentence, so the words
  // follow a change of the rule.
  std::string section =
      "<section class=\"chart-section\" id=\"image-ranges\">\n<h2>Calls by image range</h2>\n"
      "<p class=\"chart-legend\"><span id=\"range-legend\"></span>. Each range of images "
      "is merged and analysed on its own, and a range's ice needs CombinedZ > " +
      significant_text(range_ice_z(), 6) +
      " (one of several looks at the sweep); the verdict above is the whole sweep's.</p>\n"
      "<div id=\"chart-ranges\" class=\"chart\" role=\"img\" aria-label=\"the call on each "
      "ice ring in each range of images\"></div>\n";
  // The exclusion box opened here is closed after the inner test, whether or not its second column
  // was written. Moving that closing tag into the inner block would leave the box open when there
  // are no ring lines.
  if (!report.exclude_images.empty()) {
    // Numbers only, nothing to escape.
    section +=
        "<h3 id=\"images-ice\">Ice on some images only</h3>\n<div "
        "class=\"exclusion\">\n<div>\n"
        "<h4>Leave those images out (XDS.INP)</h4>\n<pre id=\"xds-image-lines\">" +
        pre_lines(xds_image_exclusion_lines(report)) + "</pre>\n</div>\n";
    // Empty when the rings called ice on those images are already among the sweep's ice rings; the
    // second choice would then be an empty box and is left out.
    const std::vector<std::string> rings = xds_image_ring_exclusion_lines(report);
    if (!rings.empty())
      section +=
          "<div>\n<h4>Or keep them and exclude the rings called there (XDS.INP)</h4>\n"
          "<pre id=\"xds-image-ring-lines\">" +
          pre_lines(rings) + "</pre>\n</div>\n";
    section += "</div>\n";
  }
  return section + "</section>\n";
}

std::string ring_rows(const IceReport& report) {
  std::string rows;
  for (const RingAssessment& ring : report.rings) {
    // The row's class carries the call for styling, and CombinedZ has the basis class of its own.
    // No heading cells are written here, so the order of the cells has to match the table heading
    // the rows are placed under. Values that are NaN keep their cell and show the dash.
    rows += "<tr class=\"call-" + css_name(ring.call) + "\"><td>" +
            std::to_string(ring.ring) + "</td><td>" + ring_d_range(ring) + "</td><td>" +
            (ring.covered ? "yes" : "no") + "</td><td>" + fixed(ring.z, 2) + "</td><td>" +
            fixed(ring.intensity_z, 2) + "</td><td class=\"basis\">" +
            fixed(ring.combined_z, 2) + "</td><td>" + share(ring.added_fraction) +
            "</td><td>" + fixed(ring.probability, 3) + "</td><td>" +
            fixed(ring.score_highest, 2) + "</td><td>" + fixed(ring.excess_ratio, 2) +
            "</td><td class=\"call\">" + ring_call_name(ring.call) + "</td></tr>\n";
  }
  return rows;
}

// For running text: an empty list gives an empty string, so callers test for that first. The
// function of the same name in report_writers.cpp gives a dash there and is a different one, each
// being local to its file.
std::string ring_numbers(const std::vector<int>& rings) {
  std::string text;
  for (const int ring : rings)
    text += (text.empty() ? "" : ", ") + std::to_string(ring);
  return text;
}

// The rings each form of ice is known by, at their nominal d (A).
constexpr std::pair<int, const char*> kHexagonalOnly[] = {
    {1, "3.90"}, {3, "3.44"}, {6, "2.07"}};
// The d values are text, printed as they stand with no rounding. The array's length is deduced by
// nominal_rings, so a ring can be added without changing a count, but the fixed sentences that
// name rings 1 and 3 would not follow.
constexpr std::pair<int, const char*> kCubic[] = {{2, "3.67"}, {5, "2.25"}, {8, "1.92"}};

// The space at the end belongs to the result, since callers join the numbers right behind it. A
// count of 0 takes the plural.
std::string ring_word(std::size_t count) { return count == 1 ? "ring " : "rings "; }

// "rings 2 (3.67 Å) and 5 (2.25 Å)": those of `form` among the rings named.
template <std::size_t N>
std::string nominal_rings(const std::pair<int, const char*> (&form)[N],
                          const std::vector<int>& named, std::size_t& count) {
  // The rings come out in the order of the form's table, not in that of the named ones. With rings
  // 2, 4 and 5 named, the cubic table gives 2 and 5, and count becomes 2.
  std::vector<std::string> items;
  for (const auto& ring : form)
    if (std::find(named.begin(), named.end(), ring.first) != named.end())
      items.push_back(std::to_string(ring.first) + " (" + ring.second + " \xC3\x85)");
  count = items.size();
  return ring_word(count) + joined_words(items);
}

// The form of ice, as a sentence saying which rings tell it.
std::string ice_form_sentence(const IceReport& report) {
  // Rings promoted because of the form are not in this list; otherwise the sentence would give the
  // form's own consequences as its evidence.
  const std::vector<int> named = form_rings(report);
  std::size_t count = 0;
  if (report.ice_form == IceForm::kHexagonal) {
    // A statement of its own, because nominal_rings sets count and the sentence below reads it.
    // Inside one expression the read could come before the call and pick the wrong verb.
    const std::string rings = nominal_rings(kHexagonalOnly, named, count);
    return "The ice is hexagonal: " + rings + ", which only hexagonal ice has, " +
           (count == 1 ? "is" : "are") + " called ice.";
  }
  // Reached for any form that is not hexagonal, kNone included, so the caller must check for kNone
  // first, as verdict_notes does.
  const std::string rings = nominal_rings(kCubic, named, count);
  return "The ice is cubic: " + rings + ", which both forms of ice have, " +
         (count == 1 ? "is" : "are") +
         " called ice, but rings 1 and 3 (3.90 and 3.44 \xC3\x85), which only hexagonal "
         "ice has, are not.";
}

// "ring 3 (3.48–3.37 Å, CombinedZ 5.24)", "rings 3 (…) and 4 (…)".
std::string moved_rings(const std::vector<const RingAssessment*>& rings) {
  // The pointers lead into report.rings and must not be null; they hold as long as that vector is
  // not changed.
  std::vector<std::string> items;
  for (const RingAssessment* ring : rings)
    items.push_back(std::to_string(ring->ring) + " (" + ring_d_range(*ring) +
                    " \xC3\x85, CombinedZ " + fixed(ring->combined_z, 2) + ")");
  return ring_word(rings.size()) + joined_words(items);
}

// Rings whose call the form of ice moved off their own evidence, which the
// evidence chart's bars alone would misread.
std::string form_notes(const IceReport& report) {
  std::vector<const RingAssessment*> cleared, silent, promoted;
  // The three flags are tested independently, not as alternatives, so a ring with two of them set
  // would appear in two notes.
  for (const RingAssessment& ring : report.rings) {
    if (ring.form_contradicted)
      cleared.push_back(&ring);
    if (ring.strongest_rings_silent)
      silent.push_back(&ring);
    if (ring.form_supported)
      promoted.push_back(&ring);
  }
  std::string notes;
  // Each of these booleans steers all the wording of its note, so that verb, pronoun and noun
  // agree. It is also false for an empty list, but then the note is not written.
  const bool one_cleared = cleared.size() == 1;
  if (!cleared.empty())
    notes +=
        "<p class=\"verdict-notes\" id=\"form-clean-note\">Not ice by the form of ice: " +
        moved_rings(cleared) + (one_cleared ? " is" : " are") + " called clean, though on " +
        (one_cleared ? "its" : "their") + " own evidence " + (one_cleared ? "it" : "they") +
        " would be possible, because only hexagonal ice has " +
        (one_cleared ? "a ring there" : "rings there") +
        " and hexagonal ice's strongest ring, 1 (3.90 \xC3\x85), shows no added "
        "intensity.</p>\n";
  const bool one_silent = silent.size() == 1;
  if (!silent.empty())
    notes +=
        "<p class=\"verdict-notes\" id=\"strongest-clean-note\">Not ice by the "
        "strongest rings: " +
        moved_rings(silent) + (one_silent ? " is" : " are") + " called clean, though on " +
        (one_silent ? "its" : "their") + " own evidence " + (one_silent ? "it" : "they") +
        " would be ice, because none of rings 1 to 3 (3.90, 3.67 and 3.44 \xC3\x85) "
        "that could be judged leans to ice, and every form of ice shows some of them "
        "more strongly.</p>\n";
  if (!promoted.empty()) {
    // The rings called ice on their own evidence, which are the ones that show the form. The
    // promoted rings are listed earlier in the sentence and must not be given as their own proof.
    const std::vector<int> named = form_rings(report);
    const bool one = promoted.size() == 1;
    notes += "<p class=\"verdict-notes\" id=\"form-ice-note\">Ice by the form of ice: " +
             moved_rings(promoted) + (one ? " is" : " are") + " called ice, though " +
             (one ? "its" : "their") + " own evidence falls short of ice, because " +
             (one ? "it is a ring" : "they are rings") + " of the " +
             ice_form_name(report.ice_form) + " ice that " + ring_word(named.size()) +
             joined_numbers(named) + (named.size() == 1 ? " shows" : " show") + ".</p>\n";
  }
  return notes;
}

// Beside the verdict, the rings it does not name: possible ones under an ice
// verdict, those the form of ice moved, and those that could not be judged.
std::string verdict_notes(const IceReport& report) {
  std::string notes;
  // With a verdict of possible ice the verdict line lists these rings itself, so the note is kept
  // for the ice verdict, whose line names the ice rings alone.
  if (report.verdict == Verdict::kIce && !report.possible_rings.empty())
    notes += "<p class=\"verdict-notes\" id=\"possible-note\">Possible ice also in ring" +
             std::string(report.possible_rings.size() == 1 ? " " : "s ") +
             ring_numbers(report.possible_rings) + ".</p>\n";
  if (report.ice_form != IceForm::kNone)
    notes +=
        "<p class=\"verdict-notes\" id=\"ice-form\">" + ice_form_sentence(report) + "</p>\n";
  notes += form_notes(report);
  if (!report.not_judged_rings.empty())
    notes +=
        "<p class=\"verdict-notes\" id=\"not-judged-note\">Not judged (too few "
        "observations, or too few ice-free bins beside the ring or elsewhere): ring" +
        std::string(report.not_judged_rings.size() == 1 ? " " : "s ") +
        ring_numbers(report.not_judged_rings) + ".</p>\n";
  return notes;
}

// Under the evidence chart, what its hatched and starred bars mean, when it
// has any.
std::string evidence_note(const IceReport& report) {
  // Stops at the first such ring, since one sentence explains all the marked bars. It begins with
  // a space so that it can follow other text directly, and an empty result leaves no trace.
  for (const RingAssessment& ring : report.rings)
    if (ring.form_supported || ring.form_contradicted || ring.strongest_rings_silent)
      return " A hatched bar with a star: the form of ice set that ring's call, not the "
             "bar's height (the verdict above says why).";
  return "";
}

// The call rule in words, from the rule's own thresholds.
std::string call_rule(const IceReport& report) {
  // The rules are joined as plain text and escaped once at the end; escaping the pieces as well
  // would turn an escaped sign into visible letters.
  std::string rule;
  for (const CallThreshold& threshold : report.call_thresholds)
    rule += std::string(rule.empty() ? "" : "; ") + ring_call_name(threshold.call) +
            " where " + threshold.rule;
  return html_escape(rule);
}

std::string bin_rows(const IceReport& report) {
  // Bins store a ring number and not a call, so the calls are gathered by number once instead of
  // searching the rings for every bin.
  std::map<int, RingCall> calls;
  for (const RingAssessment& ring : report.rings)
    calls[ring.ring] = ring.call;
  std::string rows;
  for (std::size_t i = 0; i < report.bins.size(); ++i) {
    const BinRow& bin = report.bins[i];
    // Ring 0 means the bin lies in no ring. Testing that first keeps the lookup from adding an
    // entry for 0 to the map.
    const bool ice = bin.ring != 0 && calls[bin.ring] == RingCall::kIce;
    // The first cell is the bin's position counted from 0, the same as its place in the JSON's
    // bins list.
    rows += std::string(ice ? "<tr class=\"in-ice-ring\">" : "<tr>") + "<td>" +
            std::to_string(i) + "</td><td>" + d_range_of(bin.start, bin.end) + "</td><td>" +
            std::to_string(bin.size) + "</td><td>" + significant(bin.start, 6) + "</td><td>" +
            significant(bin.end, 6) + "</td><td>" + significant(bin.ires_squared, 6) +
            "</td><td>" + significant(bin.weakest, 6) + "</td><td>" +
            significant(bin.strongest, 6) + "</td><td>" + significant(bin.mean, 6) +
            "</td><td>" + significant(bin.var, 6) + "</td><td>" +
            significant(bin.std_mean, 4) + "</td><td>" + significant(bin.est_std_mean, 4) +
            "</td><td>" + significant(bin.score, 4) + "</td><td>" +
            (bin.outlier_in_ice_ring ? "yes" : "no") + "</td><td>" +
            (bin.ring == 0 ? std::string() : std::to_string(bin.ring)) + "</td></tr>\n";
  }
  return rows;
}

std::string data_line(const IceReport& report) {
  const DataDescription& data = report.data;
  std::ostringstream text = classic_stream();
  // A count above 0 means the data were merged from single observations, and the line then tells
  // that first: format, observations, images if known and what was left out. Otherwise it starts
  // at the space group.
  if (data.source_observations > 0) {
    text << data.source_format << ", " << data.source_observations << " observations";
    if (data.images > 0)
      text << " on " << data.images << " images";
    if (data.left_out_observations > 0)
      text << " (" << data.left_out_observations << " left out)";
    text << " merged; ";
  }
  // Fixed notation stays set on the stream, so the volume switches back to the default with six
  // significant digits, which the bin width further on also uses. The two resolution limits avoid
  // the stream's settings by arriving as finished text.
  text << data.space_group << ", cell " << std::fixed << std::setprecision(2);
  for (int i = 0; i < 6; ++i)
    text << (i == 0 ? "" : " ") << data.cell[i];
  text << " (volume " << std::defaultfloat << std::setprecision(6) << data.cell_volume
       << " \xC3\x85\xC2\xB3), " << data_kind_name(data.kind);
  for (std::size_t i = 0; i < data.labels.size(); ++i)
    text << (i == 0 ? " " : ", ") << data.labels[i];
  text << ", " << data.reflections << " reflections, " << fixed(data.d_max, 2)
       << "\xE2\x80\x93" << fixed(data.d_min, 2) << " \xC3\x85; bins " << report.bin_width
       << " \xC3\x85\xE2\x81\xBB\xC2\xB9 wide in 1/d; hoarscan-report " << report.version
       << ", charts by plotly.js " << plotly_version();
  return html_escape(text.str());
}

// The JSON writer's document without its indentation, a quarter of its size.
std::string compact(const std::string& json) {
  // An indent of -1 puts everything on one line. The parser refuses invalid UTF-8, but report_json
  // has replaced such bytes before the text gets here.
  return nlohmann::json::parse(json).dump(-1, ' ', false,
                                          nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string report_html(const IceReport& report) {
  // Escaped once and used for two parts. The title therefore escapes only its own front piece and
  // adds this text behind it; escaping the joined title would do the file name twice.
  const std::string file = html_escape(report.file);
  // The keys are the names in the template's markers. A marker without a key here makes
  // fill_page_template throw, while a key without a marker is ignored, so add a part here before
  // its marker goes into the template.
  const std::map<std::string, std::string> parts = {
      {"generator", html_escape(std::string("hoarscan-report ") + report.version)},
      {"title", html_escape("Ice rings: " + verdict_line(report) + " \xE2\x80\x94 ") + file},
      {"file", file},
      // A sweep without ice as a whole but with ice on some images keeps its
      // verdict and gets the ice colour's edge, so a glance does not read clean.
      {"verdict-class",
       std::string(verdict_name(report.verdict)) +
           (report.verdict != Verdict::kIce && !report.exclude_images.empty() ? " images-ice"
                                                                              : "")},
      {"verdict", html_escape(verdict_line(report))},
      {"verdict-notes", verdict_notes(report)},
      {"evidence-note", evidence_note(report)},
      {"ring-heading", report.ring_table.empty()
                           ? std::string("The 25 ice rings")
                           : html_escape("The " + std::to_string(report.rings.size()) +
                                         " rings of " + report.ring_table)},
      {"exclusion", exclusion_block(report)},
      {"image-ranges", image_range_section(report)},
      {"ring-rows", ring_rows(report)},
      {"iqr", fixed(report.non_ice_score_iqr, 2)},
      {"call-rule", call_rule(report)},
      {"bin-count", std::to_string(report.bins.size())},
      {"bin-rows", bin_rows(report)},
      {"data-line", data_line(report)},
      {"report-json", script_json_escape(compact(report_json(report)))},
      {"css", std::string(page_asset(PageAsset::kStyle))},
      {"plotly", std::string(page_asset(PageAsset::kPlotly))},
      {"page-js", std::string(page_asset(PageAsset::kScript))},
  };
  // The map owns copies of the style and the scripts, so all the parts are in memory until the
  // page is joined.
  return fill_page_template(page_asset(PageAsset::kTemplate), parts);
}

}  // namespace hoarscan
