// Ring calls: each ring's best run of bin scores above its ice-free flanks and
// the intensity that run adds, both weighed against the same statistics of null
// rings placed in the same file's ice-free ranges.
//
// The core's bin score sees ice well, because ice lifts the
// weak reflections more than the strong; but it also rises where the spread of
// a bin's values merely narrows, so the call also asks for added mean intensity
// (F^2 for amplitudes). Scatter is measured on the flanks, not file-wide, and
// the run's largest bin is cut to its second so that no single bin carries it.
// Ice raises the background, and with it the sigmas, so on strong data the
// score may barely move while the intensity clearly rises: a large enough rise
// of intensity alone earns `possible`, which the form of ice may make ice.
// The null rings pay for the run search's many tries and for what the scatter
// model misses (neighbouring bins that move together, weak data near the limit).
// The earlier rule's score run is still computed and shown beside the call.
#include "report/ring_calls.h"

#include <algorithm>
#include <cmath>
#include <iomanip>  // for std::setprecision
#include <limits>
#include <locale>
#include <map>
#include <sstream>
#include <string>

#include "analysis/ice_rings.h"
#include "util/text_utils.h"

namespace hoarscan {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Chosen by the null study and the injection study (bench/run_null_study.py,
// bench/run_injection_study.py) on the files the project may ship. The run of
// scores must stand out from the null rings on its own, the added intensity must
// be there, and the two together (Stouffer's sum of the two z over the null
// rings) must clear the call's threshold.
constexpr double kMinScoreZ = 3.0;
constexpr double kIceIntensityZ = 0.5;
constexpr double kPossibleIntensityZ = 0.0;
constexpr double kIceZ = 5.5;
constexpr double kPossibleZ = 4.25;
// A range of images is one of the ten looks at a sweep (by default), each a
// chance of a false alarm that would leave good images out: its ice needs the
// most (in steps of 0.25) that keeps the iced ranges of the tuning sweeps
// (bench/run_range_study.py) two standard errors above the injection study's
// detection of 40 / 75 / 95 % at k = 0.5 / 1 / 2. Below it a range's ice is
// possible.
constexpr double kRangeIceZ = 6.75;
// The intensity-led path to `possible`: the added intensity alone, with the
// score run no more than leaning the same way.
constexpr double kIntensityLedZ = 3.0;
constexpr double kIntensityLedScoreZ = 1.0;
// A ring of a form of ice the other rings name is ice when its own evidence
// leans that way: possible, a score run and added intensity both above the
// null rings' middle, or as much added intensity as the intensity-led path
// asks whatever the score run. Its strength beside the form's other rings is
// fixed by the ice, so a weak ring of a named form is there, if faint.
constexpr double kFormScoreZ = 1.0;
constexpr double kFormIntensityZ = 0.0;
constexpr unsigned long kMinObservations = 4;
constexpr std::size_t kMinRunBins = 3;   // of the score run
constexpr std::size_t kMinRingBins = 3;  // usable bins a ring needs to be judged
constexpr std::size_t kFlankBins = 8;    // ice-free bins fitted on each side
constexpr std::size_t kMinFlankBins = 3;
constexpr std::size_t kFlankReach = 30;  // bins searched beyond the shoulder
constexpr std::size_t kMinNullRings = 8;
// Null rings start no lower than d = 7 A, where the solvent and the molecule's
// shape still move the mean intensity about in ways no ring region shares.
constexpr double kNullLowest = 1.0 / 49;
constexpr double kSpillZ = 2.0;  // a shoulder's own significance to count as raised
constexpr std::size_t kFlankScoreBins = 5;  // of the earlier rule's flank level
constexpr std::size_t kFlankScoreReach = 12;

std::string format_number(double value) {
  std::ostringstream text = classic_stream();
  text << std::setprecision(6) << value;
  return text.str();
}

bool scored(const BinRow& bin) {
  return bin.size >= kMinObservations && !std::isnan(bin.score);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// The same value, reordering `values` instead of sorting a copy: the null
// rings ask it of every window.
double median_in_place(std::vector<double>& values) {
  const std::size_t n = values.size();
  const auto middle = values.begin() + static_cast<long>(n / 2);
  std::nth_element(values.begin(), middle, values.end());
  return n % 2 == 1 ? *middle : 0.5 * (*std::max_element(values.begin(), middle) + *middle);
}

// The score run of the earlier rule: the median score of the scored ice-free
// bins nearest to `start` in the direction `step`; NaN when there are none.
double flank_median(const std::vector<BinRow>& bins, std::size_t start, int step) {
  std::vector<double> scores;
  for (std::size_t walked = 0; walked < kFlankScoreReach && scores.size() < kFlankScoreBins;
       ++walked) {
    // Unsigned wrap-around below 0 ends the walk as well.
    const std::size_t i = start + static_cast<std::size_t>(step) * walked;
    if (i >= bins.size())
      break;
    if (bins[i].ring == 0 && scored(bins[i]))
      scores.push_back(bins[i].score);
  }
  return scores.empty() ? kNaN : median(scores);
}

// The largest sum over a run of at least kMinRunBins consecutive values, over the
// root of the run's length; NaN when there are fewer values. Sets `length`.
double best_run(const std::vector<double>& excess, unsigned long& length) {
  double best = kNaN;
  length = 0;
  for (std::size_t first = 0; first < excess.size(); ++first) {
    double sum = 0;
    for (std::size_t last = first; last < excess.size(); ++last) {
      sum += excess[last];
      const std::size_t bins = last - first + 1;
      if (bins < kMinRunBins)
        continue;
      const double value = sum / std::sqrt(static_cast<double>(bins));
      if (!(value <= best)) {
        best = value;
        length = bins;
      }
    }
  }
  return best;
}

void score_run(const std::vector<BinRow>& bins, std::size_t low, std::size_t high,
               RingAssessment& ring) {
  // A side without flank bins gives NaN, which never replaces the 0 listed first.
  ring.flank_level =
      std::max({0.0, flank_median(bins, low - 1, -1), flank_median(bins, high + 1, +1)});
  std::vector<double> excess;
  for (std::size_t i = low; i <= high; ++i)
    if (bins[i].ring == ring.ring && scored(bins[i]))
      excess.push_back(bins[i].score - ring.flank_level);
  ring.excess = best_run(excess, ring.run_bins);
}

// The bins' mean intensities: F^2 from the mean and the population variance of
// amplitudes, NaN where a bin is too small to take part.
std::vector<double> bin_intensities(const std::vector<BinRow>& bins, bool amplitudes) {
  std::vector<double> values(bins.size(), kNaN);
  for (std::size_t i = 0; i < bins.size(); ++i) {
    const BinRow& bin = bins[i];
    if (bin.size < kMinObservations)
      continue;
    const double value = amplitudes ? bin.mean * bin.mean + bin.var : bin.mean;
    if (std::isfinite(value) && std::isfinite(bin.ires_squared))
      values[i] = value;
  }
  return values;
}

// What every window reads of the bins, worked out once for all of them.
struct BinTable {
  const std::vector<BinRow>& bins;
  const std::vector<double>& values;  // bin_intensities
  std::vector<double> logs;           // of the positive values, NaN elsewhere
  std::vector<char> usable;           // scored, with a value
  std::vector<std::size_t> free;      // the usable bins outside every ring, in order
  std::vector<std::size_t> closed;    // bins before each that no null ring may take

  BinTable(const std::vector<BinRow>& rows, const std::vector<double>& intensities)
      : bins(rows),
        values(intensities),
        logs(rows.size(), kNaN),
        usable(rows.size(), 0),
        closed(rows.size() + 1, 0) {
    for (std::size_t i = 0; i < bins.size(); ++i) {
      if (values[i] > 0)
        logs[i] = std::log(values[i]);
      usable[i] = scored(bins[i]) && !std::isnan(values[i]);
      if (usable[i] && bins[i].ring == 0)
        free.push_back(i);
      const bool open = bins[i].ring == 0 && !(bins[i].ires_squared < kNullLowest);
      closed[i + 1] = closed[i] + (open ? 0 : 1);
    }
  }
};

struct Evidence {
  bool judged = false;
  double score_z = kNaN;      // the best score run, in units of the flanks' scatter
  double intensity_z = kNaN;  // the added intensity over that run, likewise
  double added = kNaN, fraction = kNaN;
  unsigned long run_bins = 0;
  bool spills = false;
};

// A straight line through points (x, y), each of weight w, by least squares.
struct Line {
  double mean_x = 0, mean_y = 0, slope = 0;
  double operator()(double x) const { return mean_y + slope * (x - mean_x); }
};

// The weighted means alone, slope 0; fit_slope completes the line.
Line weighted_means(const std::vector<double>& x, const std::vector<double>& y,
                    const std::vector<double>& w) {
  Line line;
  double sw = 0;
  for (std::size_t j = 0; j < x.size(); ++j)
    sw += w[j], line.mean_x += w[j] * x[j], line.mean_y += w[j] * y[j];
  line.mean_x /= sw, line.mean_y /= sw;
  return line;
}

void fit_slope(Line& line, const std::vector<double>& x, const std::vector<double>& y,
               const std::vector<double>& w) {
  double sxx = 0, sxy = 0;
  for (std::size_t j = 0; j < x.size(); ++j) {
    const double dx = x[j] - line.mean_x;
    sxx += w[j] * dx * dx, sxy += w[j] * dx * (y[j] - line.mean_y);
  }
  line.slope = sxx > 0 ? sxy / sxx : 0;
}

Line fit_line(const std::vector<double>& x, const std::vector<double>& y,
              const std::vector<double>& w) {
  Line line = weighted_means(x, y, w);
  fit_slope(line, x, y, w);
  return line;
}

// The same line with every weight 1, to the bit: 1 * v is v.
Line fit_line(const std::vector<double>& x, const std::vector<double>& y) {
  Line line;
  for (std::size_t j = 0; j < x.size(); ++j)
    line.mean_x += x[j], line.mean_y += y[j];
  const double n = static_cast<double>(x.size());
  line.mean_x /= n, line.mean_y /= n;
  double sxx = 0, sxy = 0;
  for (std::size_t j = 0; j < x.size(); ++j) {
    const double dx = x[j] - line.mean_x;
    sxx += dx * dx, sxy += dx * (y[j] - line.mean_y);
  }
  line.slope = sxx > 0 ? sxy / sxx : 0;
  return line;
}

// A parabola through points (x, y), each of weight w, by least squares, about
// the points' weighted mean x. Falls back to the straight line when the points
// cannot fix a curvature.
struct Parabola {
  double centre = 0, a = 0, b = 0, c = 0;
  double operator()(double x) const {
    const double dx = x - centre;
    return a + (b + c * dx) * dx;
  }
};

Parabola fit_parabola(const std::vector<double>& x, const std::vector<double>& y,
                      const std::vector<double>& w) {
  // The line's slope only where it is the answer: the null rings fit
  // hundreds of parabolas a data set.
  Line line = weighted_means(x, y, w);
  const auto fallback = [&] {
    fit_slope(line, x, y, w);
    Parabola straight;
    straight.centre = line.mean_x, straight.a = line.mean_y, straight.b = line.slope;
    return straight;
  };
  if (x.size() < 4)
    return fallback();
  // The normal equations in the centred powers 1, dx, dx^2, by Cramer's rule.
  double s[5] = {}, t[3] = {};
  for (std::size_t j = 0; j < x.size(); ++j) {
    const double dx = x[j] - line.mean_x;
    double power = w[j];
    for (int k = 0; k < 5; ++k) {
      s[k] += power;
      if (k < 3)
        t[k] += power * y[j];
      power *= dx;
    }
  }
  auto det = [](double a00, double a01, double a02, double a10, double a11, double a12,
                double a20, double a21, double a22) {
    return a00 * (a11 * a22 - a12 * a21) - a01 * (a10 * a22 - a12 * a20) +
           a02 * (a10 * a21 - a11 * a20);
  };
  const double d = det(s[0], s[1], s[2], s[1], s[2], s[3], s[2], s[3], s[4]);
  // Relative to the scale of the sums, so that a nearly degenerate spread of x
  // gives the line rather than a wild curve.
  if (!(std::abs(d) > 1e-12 * s[0] * s[2] * s[4]))
    return fallback();
  Parabola p;
  p.centre = line.mean_x;
  p.a = det(t[0], s[1], s[2], t[1], s[2], s[3], t[2], s[3], s[4]) / d;
  p.b = det(s[0], t[0], s[2], s[1], t[1], s[3], s[2], t[2], s[4]) / d;
  p.c = det(s[0], s[1], t[0], s[1], s[2], t[1], s[2], s[3], t[2]) / d;
  return p;
}

// The lists weigh() fills for each window, kept from one window to the next:
// the null rings weigh hundreds of windows a data set, and allocating these
// lists anew cost more than filling them. Those of values are sized for the
// window and filled by place, which costs less than pushing each value.
struct Scratch {
  std::vector<std::size_t> flank, shoulder_low, shoulder_high, inside;
  std::vector<double> x, score, intensity, fitted, observations, deviations, standardised,
      roots;
};

// The evidence on the bins first..last (those for which `member` holds) against
// the ice-free bins beyond a shoulder on each side: their line of bin scores and
// of mean intensities, and the scatter of each about its line. Whether the rise
// spills past both ends is asked only with `spill_test`: the null rings use the
// two z alone.
template <class Member>
Evidence weigh(const BinTable& table, std::size_t first, std::size_t last, Member member,
               Scratch& lists, bool spill_test) {
  const std::vector<BinRow>& bins = table.bins;
  const std::vector<double>& values = table.values;
  Evidence evidence;
  const std::size_t width = last - first + 1;
  const std::size_t shoulder = std::max<std::size_t>(2, width / 4);

  // Flank bins beyond the shoulders, and the shoulder bins, per side, walking
  // out from the window over the ice-free bins.
  std::vector<std::size_t>&flank = lists.flank, &shoulder_low = lists.shoulder_low,
  &shoulder_high = lists.shoulder_high, &inside = lists.inside;
  flank.clear(), shoulder_low.clear(), shoulder_high.clear(), inside.clear();
  const std::size_t reach = shoulder + kFlankReach;
  std::size_t low_count = 0, high_count = 0;
  for (auto below = std::lower_bound(table.free.begin(), table.free.end(), first);
       below != table.free.begin() && low_count < kFlankBins;) {
    const std::size_t i = *--below;
    const std::size_t walked = first - i;
    if (walked > reach)
      break;
    if (walked <= shoulder)
      shoulder_low.push_back(i);
    else
      flank.push_back(i), ++low_count;
  }
  for (auto above = std::upper_bound(table.free.begin(), table.free.end(), last);
       above != table.free.end() && high_count < kFlankBins; ++above) {
    const std::size_t i = *above;
    const std::size_t walked = i - last;
    if (walked > reach)
      break;
    if (walked <= shoulder)
      shoulder_high.push_back(i);
    else
      flank.push_back(i), ++high_count;
  }
  for (std::size_t i = first; i <= last; ++i)
    if (member(i) && table.usable[i])
      inside.push_back(i);
  if (low_count < kMinFlankBins || high_count < kMinFlankBins || inside.size() < kMinRingBins)
    return evidence;

  std::vector<double>&x = lists.x, &score = lists.score, &intensity = lists.intensity,
  &observations = lists.observations;
  for (std::vector<double>* list : {&x, &score, &intensity, &observations})
    list->resize(flank.size());
  for (std::size_t j = 0; j < flank.size(); ++j) {
    const std::size_t i = flank[j];
    x[j] = bins[i].ires_squared;
    score[j] = bins[i].score;
    intensity[j] = values[i];
    observations[j] = static_cast<double>(bins[i].size);
  }
  // Scores are already per bin on the scale of one bin's scatter; a bin's mean
  // intensity is as good as its observations are many.
  const Line score_line = fit_line(x, score);
  // Mean intensity falls off about exponentially with 1/d^2, so the curve goes
  // through the logarithms where every flank bin has a positive mean. It is a
  // parabola: a protein's fall-off bends (most at 3 to 5 A), and a straight
  // line across the ring would call the bend an excess or hide a ring in it.
  const bool logarithmic =
      std::all_of(intensity.begin(), intensity.end(), [](double v) { return v > 0; });
  std::vector<double>& fitted = lists.fitted;
  if (logarithmic) {
    fitted.resize(flank.size());
    for (std::size_t j = 0; j < flank.size(); ++j)
      fitted[j] = table.logs[flank[j]];
  } else {
    fitted.assign(intensity.begin(), intensity.end());
  }
  const Parabola fitted_curve = fit_parabola(x, fitted, observations);
  auto intensity_line = [&](double at) {
    return logarithmic ? std::exp(fitted_curve(at)) : fitted_curve(at);
  };
  // Whether a rise goes on past the ring is asked of the curve and of the
  // straight line too: the curve can bend up to a broad rise and hide it.
  const Line fitted_line = spill_test ? fit_line(x, fitted, observations) : Line();
  auto straight_line = [&](double at) {
    return logarithmic ? std::exp(fitted_line(at)) : fitted_line(at);
  };
  // The scores' scatter robustly (single flank bins of a few observations
  // reach far), the intensities' as the root mean square of one observation's
  // worth: a bin of n observations scatters by sigma / sqrt(n).
  std::vector<double>& deviations = lists.deviations;
  deviations.resize(flank.size());
  double square_sum = 0, straight_square_sum = 0;
  for (std::size_t j = 0; j < flank.size(); ++j) {
    deviations[j] = std::abs(score[j] - score_line(x[j]));
    const double r = intensity[j] - intensity_line(x[j]);
    square_sum += observations[j] * r * r;
    if (spill_test) {
      const double straight_r = intensity[j] - straight_line(x[j]);
      straight_square_sum += observations[j] * straight_r * straight_r;
    }
  }
  const double score_sigma = 1.4826 * median_in_place(deviations);
  // Less the curve's three parameters (the line's two), from six flank bins or more.
  const double flank_count = static_cast<double>(flank.size());
  const double sigma = std::sqrt(square_sum / (flank_count - 3));
  const double straight_sigma = std::sqrt(straight_square_sum / (flank_count - 2));
  if (!(score_sigma > 0) || !(sigma > 0))
    return evidence;
  auto standardised_score = [&](std::size_t i) {
    return (bins[i].score - score_line(bins[i].ires_squared)) / score_sigma;
  };
  auto straight_residual = [&](std::size_t i) {
    return values[i] - straight_line(bins[i].ires_squared);
  };

  // The best run of at least kMinRingBins of the members, its largest value cut
  // to the second largest so that no single bin carries it: ice need not fill
  // a wide ring, and the null rings make the same search, which pays for its
  // many tries.
  std::vector<double>& standardised = lists.standardised;
  standardised.resize(inside.size());
  for (std::size_t j = 0; j < inside.size(); ++j)
    standardised[j] = standardised_score(inside[j]);
  // The roots of the run lengths, taken once, not for every run.
  std::vector<double>& roots = lists.roots;
  for (std::size_t length = roots.size(); length <= inside.size(); ++length)
    roots.push_back(std::sqrt(static_cast<double>(length)));
  std::size_t best_first = 0, best_last = 0;
  for (std::size_t a = 0; a < inside.size(); ++a) {
    double sum = 0;
    double largest = -std::numeric_limits<double>::infinity(), second = largest;
    for (std::size_t b = a; b < inside.size(); ++b) {
      const double t = standardised[b];
      sum += t;
      if (t > largest)
        second = largest, largest = t;
      else if (t > second)
        second = t;
      const std::size_t length = b - a + 1;
      if (length < kMinRingBins)
        continue;
      const double z = (sum - (largest - second)) / roots[length];
      if (!(z <= evidence.score_z)) {
        evidence.score_z = z;
        best_first = a, best_last = b;
      }
    }
  }
  auto added_over = [&](auto begin, auto end, double& count, double& level) {
    double sum = 0;
    count = 0, level = 0;
    for (auto it = begin; it != end; ++it) {
      const double n = static_cast<double>(bins[*it].size);
      const double line = intensity_line(bins[*it].ires_squared);
      sum += n * (values[*it] - line), count += n, level += n * line;
    }
    return sum;
  };
  double count, level;
  const auto run_begin = inside.begin() + static_cast<long>(best_first);
  const auto run_end = inside.begin() + static_cast<long>(best_last) + 1;
  const double sum = added_over(run_begin, run_end, count, level);
  evidence.judged = true;
  evidence.run_bins = best_last - best_first + 1;
  evidence.added = sum / count;
  evidence.fraction = level > 0 ? sum / level : kNaN;
  evidence.intensity_z = sum / (sigma * std::sqrt(count));
  if (!spill_test)
    return evidence;

  auto straight_added = [&](auto begin, auto end, double& n) {
    double added = 0;
    n = 0;
    for (auto it = begin; it != end; ++it)
      added += static_cast<double>(bins[*it].size) * straight_residual(*it),
          n += static_cast<double>(bins[*it].size);
    return added;
  };
  double run_count;
  const double run_added = straight_added(run_begin, run_end, run_count) / run_count;
  auto raised = [&](const std::vector<std::size_t>& side) {
    if (side.empty() || !(evidence.added > 0))
      return false;
    double n, side_level;
    const double side_sum = added_over(side.begin(), side.end(), n, side_level);
    return side_sum / (sigma * std::sqrt(n)) >= kSpillZ &&
           side_sum / n >= 0.5 * evidence.added;
  };
  auto raised_straight = [&](const std::vector<std::size_t>& side) {
    if (side.empty() || !(run_added > 0) || !(straight_sigma > 0))
      return false;
    double n;
    const double side_sum = straight_added(side.begin(), side.end(), n);
    return side_sum / (straight_sigma * std::sqrt(n)) >= kSpillZ &&
           side_sum / n >= 0.5 * run_added;
  };
  evidence.spills = (raised(shoulder_low) && raised(shoulder_high)) ||
                    (raised_straight(shoulder_low) && raised_straight(shoulder_high));
  return evidence;
}

// The same statistics on every window of `width` ice-free bins from d = 7 A
// on, `step` bins apart.
std::vector<Evidence> null_evidence(const BinTable& table, std::size_t width,
                                    std::size_t step) {
  std::vector<Evidence> found;
  Scratch lists;
  for (std::size_t first = 0; first + width <= table.bins.size(); first += step) {
    const std::size_t last = first + width - 1;
    if (table.closed[last + 1] != table.closed[first])
      continue;
    const Evidence evidence = weigh(
        table, first, last, [](std::size_t) { return true; }, lists, false);
    if (evidence.judged)
      found.push_back(evidence);
  }
  return found;
}

// The null rings of a ring `width` bins wide: a third of a width apart, so
// that they overlap. On an image range, one of ten looks at the same sweep, a
// width apart where that leaves as many as a null distribution needs: there
// overlapping windows add little that a range's call needs (the range study's
// calls on the tuning sweeps as good or better without them) and cost two
// thirds of its analysis.
std::vector<Evidence> null_rings(const BinTable& table, std::size_t width, bool image_range) {
  const std::size_t overlapping = std::max<std::size_t>(1, width / 3);
  if (image_range) {
    std::vector<Evidence> apart = null_evidence(table, width, width);
    if (apart.size() >= kMinNullRings)
      return apart;
  }
  return null_evidence(table, width, overlapping);
}

// One statistic's distribution over the null rings.
struct NullDistribution {
  double centre = kNaN, spread = kNaN;
  std::vector<double> sorted;

  explicit NullDistribution(std::vector<double> statistics) {
    if (statistics.size() < kMinNullRings)
      return;
    // Sorted once, for the median and for the shares.
    std::sort(statistics.begin(), statistics.end());
    const std::size_t n = statistics.size();
    centre =
        n % 2 == 1 ? statistics[n / 2] : 0.5 * (statistics[n / 2 - 1] + statistics[n / 2]);
    std::vector<double> deviations;
    for (const double z : statistics)
      deviations.push_back(std::abs(z - centre));
    // Never narrower than the scatter model itself claims: a handful of null
    // rings that happen to agree must not sharpen the call.
    spread = std::max(1.0, 1.4826 * median(deviations));
    sorted = std::move(statistics);
  }
  double z(double statistic) const { return (statistic - centre) / spread; }
  // The share of null rings at least as high, counting the ring itself.
  double probability(double statistic) const {
    const auto at_least =
        sorted.end() - std::lower_bound(sorted.begin(), sorted.end(), statistic);
    return (1 + static_cast<double>(at_least)) / (1 + static_cast<double>(sorted.size()));
  }
};

struct Nulls {
  NullDistribution score, intensity;
};

Nulls make_nulls(const std::vector<Evidence>& evidence) {
  std::vector<double> scores, intensities;
  for (const Evidence& e : evidence)
    scores.push_back(e.score_z), intensities.push_back(e.intensity_z);
  return {NullDistribution(scores), NullDistribution(intensities)};
}

void assess(const BinTable& table, double non_ice_score_iqr, bool image_range,
            std::map<std::size_t, Nulls>& nulls, RingAssessment& ring) {
  const std::vector<BinRow>& bins = table.bins;
  std::size_t low = bins.size(), high = 0;
  for (std::size_t i = 0; i < bins.size(); ++i) {
    const BinRow& bin = bins[i];
    if (bin.ring != ring.ring || bin.size == 0)
      continue;
    low = std::min(low, i);
    high = i;
    ring.covered = true;
    ++ring.bins;
    ring.observations += bin.size;
    // A NaN never wins, so the first scored bin starts the search.
    if (!std::isnan(bin.score) && !(bin.score <= ring.score_highest)) {
      ring.score_highest = bin.score;
      ring.nobs_highest = bin.size;
    }
  }
  // A spread of zero (too few ice-free scores) gives no ratio at all.
  const double spread = non_ice_score_iqr > 0 ? non_ice_score_iqr : kNaN;
  ring.ratio_to_iqr = ring.score_highest / spread;
  if (!ring.covered)
    return;
  score_run(bins, low, high, ring);
  ring.excess_ratio = ring.excess / spread;

  Scratch lists;
  const Evidence evidence = weigh(
      table, low, high, [&](std::size_t i) { return bins[i].ring == ring.ring; }, lists,
      true);
  if (!evidence.judged)
    return;
  const std::size_t width = high - low + 1;
  auto found = nulls.find(width);
  if (found == nulls.end())
    found = nulls.emplace(width, make_nulls(null_rings(table, width, image_range))).first;
  const Nulls& null = found->second;
  if (null.score.sorted.empty())
    return;
  ring.z_local = evidence.score_z;
  ring.z_run_bins = evidence.run_bins;
  ring.added_intensity = evidence.added;
  ring.added_fraction = evidence.fraction;
  ring.intensity_z_local = evidence.intensity_z;
  ring.spills = evidence.spills;
  ring.null_rings = null.score.sorted.size();
  ring.z = null.score.z(evidence.score_z);
  ring.probability = null.score.probability(evidence.score_z);
  ring.intensity_z = null.intensity.z(evidence.intensity_z);
  ring.combined_z = (ring.z + ring.intensity_z) / std::sqrt(2.0);
}

RingCall call_of(const RingAssessment& ring, double ice_z) {
  if (!ring.covered)
    return RingCall::kNotCovered;
  if (std::isnan(ring.z))
    return RingCall::kNotJudged;
  // A rise that goes on past both ends of the ring is a slope in the data.
  if (ring.spills)
    return RingCall::kClean;
  // Ice adds intensity: a run that scores high without it is a narrower spread.
  if (ring.z > kMinScoreZ) {
    if (ring.combined_z > ice_z && ring.intensity_z > kIceIntensityZ)
      return RingCall::kIce;
    if (ring.combined_z > kPossibleZ && ring.intensity_z > kPossibleIntensityZ)
      return RingCall::kPossible;
  }
  if (ring.intensity_z > kIntensityLedZ && ring.z > kIntensityLedScoreZ)
    return RingCall::kPossible;
  return RingCall::kClean;
}

// The built-in rings each form of ice gives: hexagonal ice all of the first
// ten, cubic ice 3.67, 2.25 and 1.92 A.
constexpr int kHexagonalRings[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
constexpr int kCubicRings[] = {2, 5, 8};

// Rings that only hexagonal ice gives, beside its strongest, ring 1 (3.90 A).
constexpr int kHexagonalOnlyRings[] = {3, 4, 6, 7, 9, 10};

// Rings 1 to 3 (3.90, 3.67 and 3.44 A): hexagonal ice shows them more strongly
// than any other, cubic ice its ring 2.
constexpr std::size_t kStrongestRings = 3;

bool judged(RingCall call) {
  return call != RingCall::kNotCovered && call != RingCall::kNotJudged;
}

// Ice, possible, a score run and added intensity both above the null rings'
// middle, or added intensity alone as high as the intensity-led path asks: ice
// raises the sigmas with the intensities, so on strong data its score run can
// stay low.
bool leans_to_ice(const RingAssessment& ring) {
  if (ring.call == RingCall::kIce || ring.call == RingCall::kPossible)
    return true;
  if (ring.call != RingCall::kClean || ring.spills)
    return false;
  return (ring.z > kFormScoreZ && ring.intensity_z > kFormIntensityZ) ||
         ring.intensity_z > kIntensityLedZ;
}

// Ice at the other rings comes with some at the strongest: a ring past them
// called ice while those of them that were judged all show nothing of it is
// no ice (a step at the data's edge, a rise of weak data), whatever its score.
void weigh_by_strongest(std::vector<RingAssessment>& rings) {
  bool any_judged = false;
  for (std::size_t at = 0; at < kStrongestRings && at < rings.size(); ++at) {
    if (!judged(rings[at].call))
      continue;
    if (leans_to_ice(rings[at]))
      return;
    any_judged = true;
  }
  if (!any_judged)
    return;
  for (std::size_t at = kStrongestRings; at < rings.size(); ++at)
    if (rings[at].call == RingCall::kIce) {
      rings[at].call = RingCall::kClean;
      rings[at].strongest_rings_silent = true;
    }
}

// Ice rings come in sets: once the rings' own evidence names a form, a ring of
// that form leaning to ice is ice, the form's other rings being its prior.
// A possible ring that only hexagonal ice gives is no ice when ring 1, which
// hexagonal ice makes about twice as strong as any of them, was judged and
// shows no added intensity at all.
void weigh_by_form(std::vector<RingAssessment>& rings) {
  const IceForm form = ice_form(rings);
  const RingAssessment& strongest = rings.front();
  if (form != IceForm::kHexagonal && strongest.call == RingCall::kClean &&
      strongest.intensity_z <= 0)
    for (const int number : kHexagonalOnlyRings) {
      const auto at = static_cast<std::size_t>(number - 1);
      if (at < rings.size() && rings[at].call == RingCall::kPossible) {
        rings[at].call = RingCall::kClean;
        rings[at].form_contradicted = true;
      }
    }
  auto promote = [&](const auto& numbers) {
    for (const int number : numbers) {
      const auto at = static_cast<std::size_t>(number - 1);
      if (at < rings.size() && rings[at].call != RingCall::kIce && leans_to_ice(rings[at])) {
        rings[at].call = RingCall::kIce;
        rings[at].form_supported = true;
      }
    }
  };
  if (form == IceForm::kHexagonal)
    promote(kHexagonalRings);
  else if (form == IceForm::kCubic)
    promote(kCubicRings);
}

}  // namespace

std::vector<RingAssessment> assess_rings(const std::vector<BinRow>& bins,
                                         double non_ice_score_iqr,
                                         const RingCallInput& input) {
  IceRings built_in;
  built_in.Import();
  const auto& table = input.table.empty() ? built_in.Ranges() : input.table;
  const std::vector<double> values = bin_intensities(bins, input.amplitudes);
  const BinTable bin_table(bins, values);
  std::map<std::size_t, Nulls> nulls;  // by width in bins
  std::vector<RingAssessment> rings;
  int number = 0;
  for (const auto& range : table) {
    RingAssessment ring;
    ring.ring = ++number;
    ring.d_max = 1.0 / std::sqrt(range.first);
    ring.d_min = 1.0 / std::sqrt(range.second);
    assess(bin_table, non_ice_score_iqr, input.image_range, nulls, ring);
    ring.call = call_of(ring, input.image_range ? kRangeIceZ : kIceZ);
    rings.push_back(ring);
  }
  // The forms are known by the built-in rings' numbers only.
  if (table == built_in.Ranges()) {
    weigh_by_strongest(rings);
    weigh_by_form(rings);
  }
  return rings;
}

double max_bin_width(const std::vector<std::pair<double, double>>& table) {
  IceRings built_in;
  if (table.empty())
    built_in.Import();
  double narrowest = std::numeric_limits<double>::infinity();
  for (const auto& range : table.empty() ? built_in.Ranges() : table)
    narrowest = std::min(narrowest, std::sqrt(range.second) - std::sqrt(range.first));
  return narrowest / static_cast<double>(std::max(kMinRunBins, kMinRingBins));
}

void check_bin_width(double bin_width, const std::vector<std::pair<double, double>>& table) {
  if (!std::isfinite(bin_width) || !(bin_width > 0))
    throw std::invalid_argument("bin width " + format_number(bin_width) +
                                ": must be a finite number above 0 (1/A)");
  const double widest = max_bin_width(table);
  if (bin_width > widest)
    throw std::invalid_argument(
        "bin width " + format_number(bin_width) + ": at most " + format_number(widest) +
        " (1/A), so that the narrowest ring holds the " +
        std::to_string(std::max(kMinRunBins, kMinRingBins)) + " bins a ring's call needs");
}

IceForm ice_form(const std::vector<RingAssessment>& rings) {
  auto call = [&](int number) {
    return rings.size() >= static_cast<std::size_t>(number)
               ? rings[static_cast<std::size_t>(number - 1)].call
               : RingCall::kNotCovered;
  };
  if (call(1) == RingCall::kIce || call(3) == RingCall::kIce || call(6) == RingCall::kIce)
    return IceForm::kHexagonal;
  int both_forms = 0;
  for (const int number : {2, 5, 8})
    both_forms += call(number) == RingCall::kIce;
  return both_forms >= 2 && judged(call(1)) && judged(call(3)) ? IceForm::kCubic
                                                               : IceForm::kNone;
}

double range_ice_z() { return kRangeIceZ; }

std::vector<CallThreshold> call_thresholds() {
  auto rule = [](double combined, double intensity) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << "CombinedZ > " << combined << " with Z > " << kMinScoreZ << " and IntensityZ > "
         << intensity;
    return text.str();
  };
  std::ostringstream intensity_led;
  intensity_led.imbue(std::locale::classic());
  intensity_led << ", or IntensityZ > " << kIntensityLedZ << " with Z > "
                << kIntensityLedScoreZ;
  const std::string spill = ", the rise not spilling past both ends";
  return {{RingCall::kIce, kIceZ, rule(kIceZ, kIceIntensityZ) + spill},
          {RingCall::kPossible, kPossibleZ,
           rule(kPossibleZ, kPossibleIntensityZ) + intensity_led.str() + spill}};
}

}  // namespace hoarscan
