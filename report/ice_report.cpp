// The verdict on one data set, drawn from the analysis run of the library.
#include "report/ice_report.h"

#include <cmath>
#include <limits>

#include "analysis/bin_summaries.h"
#include "analysis/ice_rings.h"
#include "report/ring_calls.h"

namespace hoarscan {

namespace {

// Turns an analysed data set into one report that writers can format without further computing.
// make_report first copies the bin statistics into rows, because both the data description and the
// ring calls are worked out from those rows. It then sorts the ring calls into lists and draws a
// single verdict from them. image_exclusions works a level higher, on finished reports of image
// ranges, and the name functions turn the enums into fixed text.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Walks the reflection list by index, so data has to be built on the same info.
template <class Data>
unsigned long count_measured(const clipper::HKL_info& info,
                             const clipper::HKL_data<Data>& data) {
  unsigned long count = 0;
  for (int i = 0; i < info.num_reflections(); ++i)
    if (!data[i].missing())
      ++count;
  return count;
}

unsigned long measured_reflections(const ReflectionData& data) {
  const clipper::HKL_info& info = data.GetInfo();
  // The count follows the kind the analysis used, so a file holding several kinds reports the
  // reflections that the verdict rests on.
  switch (data.AnalysedKind()) {
    case DataKind::kIntensities:
      return count_measured(info, data.GetIsigI());
    case DataKind::kAnomalous:
      return count_measured(info, data.GetIsigIAnom());
    case DataKind::kAmplitudes:
      return count_measured(info, data.GetFsigF());
    case DataKind::kAnomalousAmplitudes:
      return count_measured(info, data.GetFsigFAnom());
    case DataKind::kNone:
      break;
  }
  return 0;
}

DataDescription describe(const ReflectionData& data, const std::vector<BinRow>& bins) {
  DataDescription description;
  const clipper::HKL_info& info = data.GetInfo();
  description.space_group = info.spacegroup().symbol_hm();
  const clipper::Cell& cell = info.cell();
  const double values[6] = {cell.a(),         cell.b(),        cell.c(),
                            cell.alpha_deg(), cell.beta_deg(), cell.gamma_deg()};
  std::copy(std::begin(values), std::end(values), std::begin(description.cell));
  description.cell_volume = cell.volume();
  description.kind = data.AnalysedKind();
  description.labels = data.AnalysedLabels();
  description.reflections = measured_reflections(data);
  description.d_min = info.resolution().limit();
  description.d_max = kNaN;
  // Takes the first occupied bin, which is the low-resolution end as long as bins run in rising
  // 1/d^2. A start of 0.0025 gives 1 / 0.05 = 20 A. A bin starting at 0 is passed over, as it
  // would give an infinite d; with no bin left d_max stays NaN.
  for (const BinRow& bin : bins)
    if (bin.size > 0 && bin.start > 0) {
      description.d_max = 1.0 / std::sqrt(bin.start);
      break;
    }
  return description;
}

std::vector<BinRow> bin_rows(const BinSummaries& summaries, const IceRings& rings) {
  std::vector<BinRow> rows;
  rows.reserve(summaries.NoBins());
  for (unsigned long i = 0; i < summaries.NoBins(); ++i) {
    const BinSummary& bin = summaries.GetBin(i);
    BinRow row;
    row.size = bin.Size();
    row.start = bin.Start();
    row.end = bin.End();
    row.ires_squared = bin.IResSquared();
    row.weakest = bin.Weakest();
    row.strongest = bin.Strongest();
    row.mean = bin.Mean();
    row.var = bin.Var();
    row.std_mean = bin.StandardisedMean();
    row.est_std_mean = bin.EstimatedStandardisedMean();
    row.score = bin.GetHoarscanScore();
    row.outlier_in_ice_ring = bin.IsOutlierInIceRing();
    // The ring number is looked up in the table passed in, while in_ice_ring was set by the
    // analysis run. The two agree only if both used the same table.
    row.ring = static_cast<int>(rings.IceRingID(bin.IResSquared()));
    row.in_ice_ring = bin.IsInIceRing();
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

const char* ring_call_name(RingCall call) {
  // With no default label, a compiler that warns about unhandled enum values will point here when
  // a call is added.
  switch (call) {
    case RingCall::kIce:
      return "ice";
    case RingCall::kPossible:
      return "possible";
    case RingCall::kClean:
      return "clean";
    case RingCall::kNotJudged:
      return "not judged";
    case RingCall::kNotCovered:
      break;
  }
  return "not covered";
}

const char* ice_form_name(IceForm form) {
  switch (form) {
    case IceForm::kHexagonal:
      return "hexagonal";
    case IceForm::kCubic:
      return "cubic";
    case IceForm::kNone:
      break;
  }
  return nullptr;
}

const char* verdict_name(Verdict verdict) {
  switch (verdict) {
    case Verdict::kIce:
      return "ice";
    case Verdict::kPossible:
      return "possible";
    case Verdict::kUndetermined:
      return "undetermined";
    case Verdict::kClean:
      break;
  }
  return "clean";
}

IceReport make_report(const std::string& file, const ReflectionData& data,
                      const BinSummaries& summaries) {
  return make_report(file, data, summaries, built_in_ice_rings());
}

IceReport make_report(const std::string& file, const ReflectionData& data,
                      const BinSummaries& summaries, const IceRings& rings,
                      bool image_range) {
  // Fields not set below, such as version, image_ranges and exclude_images, keep their defaults.
  IceReport report;
  report.file = file;
  report.bins = bin_rows(summaries, rings);
  report.data = describe(data, report.bins);
  report.bin_width = summaries.BinWidth();
  report.non_ice_score_iqr = summaries.GetNonIceIQR();
  report.cell_volume = summaries.CellVolume();
  report.resolution_limit = summaries.ResLimit();
  RingCallInput input;
  input.table = rings.Ranges();
  input.amplitudes = data.AnalysedKind() == DataKind::kAmplitudes;
  input.image_range = image_range;
  report.rings = assess_rings(report.bins, report.non_ice_score_iqr, input);
  report.call_thresholds = call_thresholds();
  bool judged = false;  // some ring called clean
  // A ring that is not covered enters no list and does not count as judged. Only rings called ice
  // give a resolution range to exclude; possible ones do not.
  for (const RingAssessment& ring : report.rings) {
    if (ring.call == RingCall::kIce) {
      report.ice_rings.push_back(ring.ring);
      report.exclude.emplace_back(ring.d_max, ring.d_min);
    } else if (ring.call == RingCall::kPossible) {
      report.possible_rings.push_back(ring.ring);
    } else if (ring.call == RingCall::kNotJudged) {
      report.not_judged_rings.push_back(ring.ring);
    } else if (ring.call == RingCall::kClean) {
      judged = true;
    }
  }
  // The form is drawn from ring numbers of the built-in table, so with other ranges ice_form stays
  // kNone.
  if (rings.Ranges() == built_in_ice_rings().Ranges())
    report.ice_form = ice_form(report.rings);
  // The order sets the priority: one ice ring outweighs any number of possible or clean ones. A
  // single clean ring among unjudged ones gives clean, and undetermined is left for when no ring
  // was judged.
  report.verdict = !report.ice_rings.empty()        ? Verdict::kIce
                   : !report.possible_rings.empty() ? Verdict::kPossible
                   : judged                         ? Verdict::kClean
                                                    : Verdict::kUndetermined;
  return report;
}

std::vector<std::pair<int, int>> image_exclusions(
    const std::vector<ImageRangeReport>& ranges) {
  std::vector<std::pair<int, int>> images;
  // Only a range whose rings were judged shows that ice is not everywhere; an
  // undetermined one says nothing either way.
  bool some_judged_free = false;
  for (const ImageRangeReport& range : ranges)
    some_judged_free =
        some_judged_free || (range.analysed && (range.verdict == Verdict::kClean ||
                                                range.verdict == Verdict::kPossible));
  // With no range judged free of ice, leaving out images would not help, so the list stays empty.
  if (!some_judged_free)
    return images;
  for (const ImageRangeReport& range : ranges) {
    if (!range.analysed || range.verdict != Verdict::kIce)
      continue;
    // Joining looks only at the last run, so ranges have to come in image order. Ice in 1-10 and
    // 11-20 gives (1, 20); ice in 1-10 and 21-30, with 11-20 clean or not analysed, gives two
    // entries.
    if (!images.empty() && images.back().second + 1 == range.first_image)
      images.back().second = range.last_image;
    else
      images.emplace_back(range.first_image, range.last_image);
  }
  return images;
}

}  // namespace hoarscan
