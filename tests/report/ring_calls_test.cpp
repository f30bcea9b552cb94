// The ring call on bin tables made by hand. The score run shown beside the
// call: the guard on bins of two or three observations, an excess spread over a
// ring's bins, and flanks lifted as much as the ring (a slope or a step in the
// neighbour estimate). The call itself: a file's worth of bins with ice added
// to ring 2 in the ways that must and must not earn a call.
#include "report/ring_calls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>

#include "analysis/ice_rings.h"

namespace {

using hoarscan::BinRow;
using hoarscan::RingAssessment;
using hoarscan::RingCall;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t kFlank = 12;     // ice-free bins on each side of the ring
constexpr std::size_t kRingBins = 10;  // bins of ring 2
constexpr unsigned long kSize = 20;

// Twelve ice-free bins, ten bins of ring 2, twelve ice-free bins; every bin of
// kSize observations unless `size` says otherwise.
std::vector<BinRow> table(const std::function<double(std::size_t)>& score,
                          const std::function<unsigned long(std::size_t)>& size) {
  std::vector<BinRow> bins;
  for (std::size_t i = 0; i < 2 * kFlank + kRingBins; ++i) {
    BinRow bin;
    bin.size = size(i);
    bin.score = score(i);
    bin.ring = i >= kFlank && i < kFlank + kRingBins ? 2 : 0;
    bins.push_back(bin);
  }
  return bins;
}

bool in_ring(std::size_t i) { return i >= kFlank && i < kFlank + kRingBins; }
unsigned long usual(std::size_t) { return kSize; }

TEST(RingCalls, ScoreRunOfRingTwoFromHandMadeBins) {
  const struct {
    const char* name;
    std::function<double(std::size_t)> score;
    std::function<unsigned long(std::size_t)> size;
    double spread;
    double excess;  // NaN: none
    unsigned long run_bins;
  } cases[] = {
      {"flat", [](std::size_t) { return 0.0; }, usual, 1, 0, 3},
      {"one bin of two observations far above",
       [](std::size_t i) { return i == kFlank + 4 ? 40.0 : 0.0; },
       [](std::size_t i) { return i == kFlank + 4 ? 2ul : kSize; }, 1, 0, 3},
      {"one bin of three observations far above",
       [](std::size_t i) { return i == kFlank + 4 ? 40.0 : 0.0; },
       [](std::size_t i) { return i == kFlank + 4 ? 3ul : kSize; }, 1, 0, 3},
      // 10 x 2 / sqrt(10): no single bin reaches even twice the spread.
      {"an excess over the whole ring", [](std::size_t i) { return in_ring(i) ? 2.0 : 0.0; },
       usual, 1, 2 * std::sqrt(10.0), 10},
      {"an excess in four of the ring's bins",
       [](std::size_t i) { return i >= kFlank + 3 && i < kFlank + 7 ? 5.0 : 0.0; }, usual, 1,
       10, 4},
      {"a weaker excess", [](std::size_t i) { return in_ring(i) ? 1.1 : 0.0; }, usual, 1,
       1.1 * std::sqrt(10.0), 10},
      {"the same excess against a wider spread",
       [](std::size_t i) { return in_ring(i) ? 2.0 : 0.0; }, usual, 2.5, 2 * std::sqrt(10.0),
       10},
      {"a slope lifts flanks and ring alike", [](std::size_t) { return 2.0; }, usual, 1, 0,
       3},
      {"a step: the lower flank as high as the ring",
       [](std::size_t i) { return i < kFlank + kRingBins ? 2.0 : 0.0; }, usual, 1, 0, 3},
      {"flanks below zero take nothing off",
       [](std::size_t i) { return in_ring(i) ? 2.0 : -1.0; }, usual, 1, 2 * std::sqrt(10.0),
       10},
      {"too few bins of four observations",
       [](std::size_t i) { return in_ring(i) ? 9.0 : 0.0; },
       [](std::size_t i) { return in_ring(i) ? 3ul : kSize; }, 1, kNaN, 0},
      {"no spread to compare with", [](std::size_t i) { return in_ring(i) ? 2.0 : 0.0; },
       usual, 0, 2 * std::sqrt(10.0), 10},
  };
  for (const auto& c : cases) {
    const std::vector<RingAssessment> rings =
        hoarscan::assess_rings(table(c.score, c.size), c.spread);
    ASSERT_EQ(rings.size(), 25u) << c.name;
    const RingAssessment& ring = rings[1];
    EXPECT_EQ(ring.ring, 2) << c.name;
    EXPECT_TRUE(ring.covered) << c.name;
    if (std::isnan(c.excess))
      EXPECT_TRUE(std::isnan(ring.excess)) << c.name << ": " << ring.excess;
    else
      EXPECT_NEAR(ring.excess, c.excess, 1e-12) << c.name;
    EXPECT_EQ(ring.run_bins, c.run_bins) << c.name;
    EXPECT_EQ(ring.bins, kRingBins) << c.name;
    if (c.spread > 0)
      EXPECT_NEAR(ring.ratio_to_iqr, ring.score_highest / c.spread, 1e-12) << c.name;
    else
      EXPECT_TRUE(std::isnan(ring.ratio_to_iqr)) << c.name;
  }
}

TEST(RingCalls, RingsWithoutBinsAreNotCovered) {
  const auto rings = hoarscan::assess_rings(
      table([](std::size_t i) { return in_ring(i) ? 2.0 : 0.0; }, usual), 1);
  for (const RingAssessment& ring : rings) {
    if (ring.ring == 2)
      continue;
    EXPECT_FALSE(ring.covered) << ring.ring;
    EXPECT_EQ(ring.call, RingCall::kNotCovered) << ring.ring;
    EXPECT_TRUE(std::isnan(ring.score_highest)) << ring.ring;
    EXPECT_TRUE(std::isnan(ring.excess)) << ring.ring;
    EXPECT_EQ(ring.observations, 0u) << ring.ring;
  }
  // The table's own ends: ring 2 spans 1/d^2 0.071 to 0.078.
  EXPECT_NEAR(rings[1].d_max, 1 / std::sqrt(0.071), 1e-12);
  EXPECT_NEAR(rings[1].d_min, 1 / std::sqrt(0.078), 1e-12);
}

// Ring 10, 0.337-0.341 A^-2, is the narrowest in 1/d; three bins must fit in it.
// A ring file's table is measured instead when one is in use.
TEST(RingCalls, BinWidthsThatCannotResolveTheRingsAreRefused) {
  const double widest = (std::sqrt(0.341) - std::sqrt(0.337)) / 3;
  EXPECT_NEAR(hoarscan::max_bin_width(), widest, 1e-12);
  const std::vector<std::pair<double, double>> wide_rings = {{0.04, 0.09}, {0.16, 0.25}};
  EXPECT_NEAR(hoarscan::max_bin_width(wide_rings), 0.1 / 3, 1e-12);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    double width;
    std::vector<std::pair<double, double>> table;
    bool accepted;
  } cases[] = {
      {"the default", 0.001, {}, true},
      {"the widest", hoarscan::max_bin_width(), {}, true},
      {"just wider", std::nextafter(hoarscan::max_bin_width(), inf), {}, false},
      {"zero", 0, {}, false},
      {"negative", -0.001, {}, false},
      {"nan", nan, {}, false},
      {"infinite", inf, {}, false},
      {"wide for the built-in rings, not for the file's", 0.03, wide_rings, true},
      {"too wide for the file's rings", 0.034, wide_rings, false},
      {"zero with the file's rings", 0, wide_rings, false},
  };
  for (const auto& c : cases) {
    if (c.accepted)
      EXPECT_NO_THROW(hoarscan::check_bin_width(c.width, c.table)) << c.name;
    else
      EXPECT_THROW(hoarscan::check_bin_width(c.width, c.table), std::invalid_argument)
          << c.name;
  }
}

// A file's worth of bins, 1/d 0.14 to 0.45 in steps of 0.001 (bins of 40
// observations), with a noise of bin scores and of mean intensities about a
// Wilson-like fall-off that is the same on every run.
struct FileBins {
  std::vector<BinRow> bins;
  double noise(std::size_t i, int salt) const {
    // A fixed hash of the bin: reproducible everywhere, unlike the library's
    // distributions.
    std::uint64_t h = (static_cast<std::uint64_t>(i) + 1) * 0x9E3779B97F4A7C15ull ^
                      static_cast<std::uint64_t>(salt) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    return static_cast<double>(h % 20001) / 10000.0 - 1.0;  // -1 to 1
  }
  FileBins() {
    for (std::size_t i = 0; i <= 310; ++i) {
      const double inverse_d = 0.14 + 0.001 * static_cast<double>(i);
      BinRow bin;
      bin.size = 40;
      bin.ires_squared = inverse_d * inverse_d;
      bin.score = noise(i, 1);
      bin.mean = 1000 * std::exp(-10 * bin.ires_squared) * (1 + 0.1 * noise(i, 2));
      bin.var = bin.mean * bin.mean;
      for (int ring = 1; ring <= 4; ++ring) {
        // The built-in rings 1 to 4 in 1/d^2.
        const double low[] = {0.064, 0.071, 0.0825, 0.138},
                     high[] = {0.069, 0.078, 0.088, 0.144};
        if (bin.ires_squared >= low[ring - 1] && bin.ires_squared <= high[ring - 1])
          bin.ring = ring;
      }
      bins.push_back(bin);
    }
  }
  bool in_ring_two(std::size_t i) const { return bins[i].ring == 2; }
};

TEST(RingCalls, CallsOnAFilesWorthOfBins) {
  using Change = std::function<void(const FileBins&, std::size_t, BinRow&)>;
  const auto ice = [](double score, double intensity) -> Change {
    return [=](const FileBins& file, std::size_t i, BinRow& bin) {
      if (file.in_ring_two(i))
        bin.score += score, bin.mean *= intensity, bin.var = bin.mean * bin.mean;
    };
  };
  const struct {
    const char* name;
    Change change;
    RingCall call;
  } cases[] = {
      {"untouched", [](const FileBins&, std::size_t, BinRow&) {}, RingCall::kClean},
      {"ice: scores and intensity raised over the ring", ice(3, 1.5), RingCall::kIce},
      {"a weaker ring", ice(0.6, 1.05), RingCall::kPossible},
      // Ice raises the sigmas with the background: intensity alone is possible.
      {"intensity raised, scores barely", ice(0.3, 1.3), RingCall::kPossible},
      {"scores unmoved", ice(0, 1.3), RingCall::kClean},
      // The spread narrowed, nothing added: no ice.
      {"scores raised, intensity lower", ice(3, 0.9), RingCall::kClean},
      {"one bin carries it",
       [](const FileBins& file, std::size_t i, BinRow& bin) {
         if (file.in_ring_two(i) && !file.in_ring_two(i - 1))
           bin.score += 40, bin.mean *= 5;
       },
       RingCall::kClean},
      {"a rise going on past both ends",
       [](const FileBins& file, std::size_t i, BinRow& bin) {
         for (std::size_t j = i >= 5 ? i - 5 : 0; j <= i + 5 && j < file.bins.size(); ++j)
           if (file.in_ring_two(j)) {
             bin.score += 3, bin.mean *= 1.5;
             return;
           }
       },
       RingCall::kClean},
      {"too few observations in the ring's bins",
       [](const FileBins& file, std::size_t i, BinRow& bin) {
         if (file.in_ring_two(i))
           bin.size = 3;
       },
       RingCall::kNotJudged},
  };
  for (const auto& c : cases) {
    FileBins file;
    for (std::size_t i = 0; i < file.bins.size(); ++i)
      c.change(file, i, file.bins[i]);
    const std::vector<RingAssessment> rings = hoarscan::assess_rings(file.bins, 1);
    const RingAssessment& ring = rings[1];
    EXPECT_EQ(ring.call, c.call)
        << c.name << ": z " << ring.z << ", intensity z " << ring.intensity_z << ", combined "
        << ring.combined_z << (ring.spills ? ", spills" : "");
    if (c.call != RingCall::kNotJudged) {
      EXPECT_GE(ring.null_rings, 8u) << c.name;
    }
    // Rings 1, 3 and 4 are untouched everywhere.
    for (const int other : {0, 2, 3})
      EXPECT_NE(rings[other].call, RingCall::kIce) << c.name << ", ring " << other + 1;
  }
}

// Scores raised by `score` and mean intensities times `intensity` over a ring.
void raise(FileBins& file, int ring, double score, double intensity) {
  for (BinRow& bin : file.bins)
    if (bin.ring == ring)
      bin.score += score, bin.mean *= intensity, bin.var = bin.mean * bin.mean;
}

// The built-in rings 1 to 4 as a table of one's own, which names no form of ice.
hoarscan::RingCallInput first_four_rings() {
  const auto& built_in = hoarscan::built_in_ice_rings().Ranges();
  hoarscan::RingCallInput input;
  input.table.assign(built_in.begin(), built_in.begin() + 4);
  return input;
}

// A ring leaning to ice (possible, a score run and added intensity both above
// the null rings' middle, or much added intensity alone) is ice when the other rings' own
// calls name a form of ice that has it; only the built-in table's numbers say which rings a
// form has.
TEST(RingCalls, LeaningRingOfTheNamedForm) {
  const hoarscan::RingCallInput own_table = first_four_rings();
  const struct {
    const char* name;
    bool ring_one_ice;
    double score, intensity;  // ring 2 raised by
    hoarscan::RingCallInput input;
    RingCall call;
    bool supported;
  } cases[] = {
      {"possible, hexagonal ice named by 3.90 A", true, 0.6, 1.05, {}, RingCall::kIce, true},
      {"possible, no form named", false, 0.6, 1.05, {}, RingCall::kPossible, false},
      {"possible, a table of one's own names no form", true, 0.6, 1.05, own_table,
       RingCall::kPossible, false},
      {"leaning, hexagonal ice named", true, 0.2, 1.01, {}, RingCall::kIce, true},
      {"leaning, no form named", false, 0.2, 1.01, {}, RingCall::kClean, false},
      {"added intensity alone, hexagonal ice named", true, 0, 1.3, {}, RingCall::kIce, true},
      {"added intensity alone, no form named", false, 0, 1.3, {}, RingCall::kClean, false},
      {"a score run without added intensity", true, 0.6, 0.97, {}, RingCall::kClean, false},
  };
  for (const auto& c : cases) {
    FileBins file;
    if (c.ring_one_ice)
      raise(file, 1, 3, 1.5);
    raise(file, 2, c.score, c.intensity);
    const std::vector<RingAssessment> rings = hoarscan::assess_rings(file.bins, 1, c.input);
    EXPECT_EQ(rings[0].call, c.ring_one_ice ? RingCall::kIce : RingCall::kClean) << c.name;
    EXPECT_FALSE(rings[0].form_supported) << c.name;
    EXPECT_EQ(rings[1].call, c.call)
        << c.name << ": z " << rings[1].z << ", intensity z " << rings[1].intensity_z;
    EXPECT_EQ(rings[1].form_supported, c.supported) << c.name;
    EXPECT_FALSE(rings[2].form_supported) << c.name;
  }
}

// A possible ring that only hexagonal ice gives is no ice when ring 1, the
// strongest ring of hexagonal ice, was judged and adds no intensity.
TEST(RingCalls, PossibleRingNoFormExplains) {
  const hoarscan::RingCallInput own_table = first_four_rings();
  const struct {
    const char* name;
    int possible_ring;
    double score, intensity;  // raised by, in the possible ring
    double ring_one_intensity;
    hoarscan::RingCallInput input;
    RingCall call;
  } cases[] = {
      {"3.44 A, where 3.90 A adds nothing", 3, 0.8, 1.3, 0.9, {}, RingCall::kClean},
      {"3.44 A, where 3.90 A adds a little", 3, 0.8, 1.3, 1.04, {}, RingCall::kPossible},
      {"3.67 A, which cubic ice has too", 2, 0.6, 1.05, 0.9, {}, RingCall::kPossible},
      {"a table of one's own", 3, 0.8, 1.3, 0.9, own_table, RingCall::kPossible},
  };
  for (const auto& c : cases) {
    FileBins file;
    raise(file, 1, 0, c.ring_one_intensity);
    raise(file, c.possible_ring, c.score, c.intensity);
    const std::vector<RingAssessment> rings = hoarscan::assess_rings(file.bins, 1, c.input);
    const RingAssessment& ring_one = rings[0];
    const RingAssessment& ring = rings[static_cast<std::size_t>(c.possible_ring - 1)];
    EXPECT_EQ(ring_one.call, RingCall::kClean) << c.name;
    EXPECT_EQ(ring_one.intensity_z > 0, c.ring_one_intensity > 1)
        << c.name << ": ring 1's intensity z " << ring_one.intensity_z;
    EXPECT_EQ(ring.call, c.call) << c.name << ": z " << ring.z << ", intensity z "
                                 << ring.intensity_z << ", combined " << ring.combined_z;
    EXPECT_EQ(ring.form_contradicted, c.call == RingCall::kClean) << c.name;
  }
}

// Ice past the first three rings comes with some at them, which every form of
// ice shows more strongly: a ring called ice while those of rings 1 to 3 that
// could be judged all show nothing is no ice.
TEST(RingCalls, IceWithoutTheStrongestRings) {
  const hoarscan::RingCallInput own_table = first_four_rings();
  const auto too_few = [](FileBins& file) {
    for (BinRow& bin : file.bins)
      if (bin.ring >= 1 && bin.ring <= 3)
        bin.size = 3;
  };
  const struct {
    const char* name;
    double ring_two_score, ring_two_intensity;
    bool strongest_judged;
    hoarscan::RingCallInput input;
    RingCall call;
  } cases[] = {
      {"rings 1 to 3 add nothing", 0, 0.9, true, {}, RingCall::kClean},
      {"3.67 A leans to ice", 0.2, 1.01, true, {}, RingCall::kIce},
      {"rings 1 to 3 not judged", 0, 0.9, false, {}, RingCall::kIce},
      {"a table of one's own", 0, 0.9, true, own_table, RingCall::kIce},
  };
  for (const auto& c : cases) {
    FileBins file;
    raise(file, 1, 0, 0.9);
    raise(file, 2, c.ring_two_score, c.ring_two_intensity);
    raise(file, 3, 0, 0.9);
    raise(file, 4, 3, 1.5);
    if (!c.strongest_judged)
      too_few(file);
    const std::vector<RingAssessment> rings = hoarscan::assess_rings(file.bins, 1, c.input);
    const RingAssessment& ring = rings[3];
    EXPECT_EQ(ring.call, c.call) << c.name << ": z " << ring.z << ", intensity z "
                                 << ring.intensity_z << ", combined " << ring.combined_z;
    EXPECT_EQ(ring.strongest_rings_silent, c.call == RingCall::kClean) << c.name;
    for (std::size_t at = 0; at < 3; ++at)
      EXPECT_NE(rings[at].call, RingCall::kIce) << c.name << ", ring " << at + 1;
  }
}

// A range of a sweep's images is one of several looks at the sweep: evidence
// a file's call takes for ice (CombinedZ > 5.5 with Z > 3 and IntensityZ >
// 0.5, not spilling) is ice in a range only above range_ice_z(), possible below.
TEST(RingCalls, AnImageRangesIceNeedsMore) {
  hoarscan::RingCallInput range;
  range.image_range = true;
  int possible_in_range = 0, ice_in_range = 0;
  for (const double score : {0.6, 0.7, 0.8, 0.9, 1.0})
    for (const double intensity : {1.05, 1.07, 1.1, 1.15}) {
      FileBins file;
      raise(file, 2, score, intensity);
      const RingAssessment sweep = hoarscan::assess_rings(file.bins, 1)[1];
      const RingAssessment one_range = hoarscan::assess_rings(file.bins, 1, range)[1];
      // The range weighs the same run against null rings of its own.
      EXPECT_EQ(one_range.z_local, sweep.z_local);
      const bool file_would_call_ice = one_range.combined_z > 5.5 && one_range.z > 3 &&
                                       one_range.intensity_z > 0.5 && !one_range.spills;
      if (sweep.call != RingCall::kIce || !file_would_call_ice)
        continue;
      const bool above = one_range.combined_z > hoarscan::range_ice_z();
      EXPECT_EQ(one_range.call, above ? RingCall::kIce : RingCall::kPossible)
          << score << ", " << intensity << ": combined " << one_range.combined_z;
      ++(above ? ice_in_range : possible_in_range);
    }
  // Both sides of the range's threshold were seen.
  EXPECT_GT(possible_in_range, 0);
  EXPECT_GT(ice_in_range, 0);
}

// A range's null rings lie a width apart where that leaves as many as a null
// distribution needs, a third of a width apart (as a file's) where it does not.
TEST(RingCalls, AnImageRangesNullRingsLieAWidthApart) {
  hoarscan::RingCallInput range;
  range.image_range = true;
  FileBins file;
  const RingAssessment sweep = hoarscan::assess_rings(file.bins, 1)[1];
  const RingAssessment one_range = hoarscan::assess_rings(file.bins, 1, range)[1];
  EXPECT_GE(one_range.null_rings, 8u);
  EXPECT_GT(sweep.null_rings, 2 * one_range.null_rings);
  // Cut short after ring 3, the ice-free bins below ring 1 hold ring 2's
  // width too few times for null rings a width apart.
  FileBins thin;
  thin.bins.resize(160);
  const RingAssessment thin_sweep = hoarscan::assess_rings(thin.bins, 1)[1];
  const RingAssessment thin_range = hoarscan::assess_rings(thin.bins, 1, range)[1];
  EXPECT_GE(thin_sweep.null_rings, 8u);
  EXPECT_EQ(thin_range.null_rings, thin_sweep.null_rings);
  EXPECT_EQ(thin_range.z, thin_sweep.z);
}

TEST(RingCalls, AddedIntensityOfAmplitudesIsThatOfTheirSquares) {
  FileBins intensities, amplitudes;
  for (std::size_t i = 0; i < intensities.bins.size(); ++i) {
    if (intensities.in_ring_two(i))
      intensities.bins[i].mean *= 1.5, intensities.bins[i].score += 3;
    // Amplitudes whose mean F^2 = mean^2 + var is the intensity above.
    BinRow& bin = amplitudes.bins[i];
    bin.score = intensities.bins[i].score;
    bin.mean = std::sqrt(intensities.bins[i].mean / 2);
    bin.var = intensities.bins[i].mean / 2;
  }
  hoarscan::RingCallInput input;
  input.amplitudes = true;
  const RingAssessment from_intensities = hoarscan::assess_rings(intensities.bins, 1)[1];
  const RingAssessment from_amplitudes = hoarscan::assess_rings(amplitudes.bins, 1, input)[1];
  EXPECT_EQ(from_intensities.call, RingCall::kIce);
  EXPECT_EQ(from_amplitudes.call, RingCall::kIce);
  EXPECT_NEAR(from_amplitudes.added_intensity, from_intensities.added_intensity,
              1e-9 * std::abs(from_intensities.added_intensity));
  // Half again the intensity the flanks predict, less what the noise moves.
  EXPECT_NEAR(from_intensities.added_fraction, 0.5, 0.1);
}

// Without ice-free ranges elsewhere in the file there is nothing to weigh a
// ring against: not judged, never clean.
TEST(RingCalls, NoNullRingsNoJudgement) {
  FileBins file;
  std::vector<BinRow> near_ring_two;
  for (const BinRow& bin : file.bins)
    if (bin.ires_squared > 0.06 && bin.ires_squared < 0.092)
      near_ring_two.push_back(bin);
  const RingAssessment ring = hoarscan::assess_rings(near_ring_two, 1)[1];
  EXPECT_TRUE(ring.covered);
  EXPECT_EQ(ring.call, RingCall::kNotJudged);
  EXPECT_EQ(ring.null_rings, 0u);
}

TEST(RingCalls, FormOfIce) {
  using hoarscan::IceForm;
  const RingCall ice = RingCall::kIce, clean = RingCall::kClean,
                 possible = RingCall::kPossible, unjudged = RingCall::kNotJudged;
  const struct {
    const char* name;
    std::vector<std::pair<int, RingCall>> calls;  // others clean
    IceForm form;
  } cases[] = {
      {"no ice", {}, IceForm::kNone},
      {"3.67 and 2.25 A alone", {{2, ice}, {5, ice}}, IceForm::kCubic},
      {"a possible 3.44 A does not make it hexagonal",
       {{2, ice}, {5, ice}, {3, possible}},
       IceForm::kCubic},
      {"3.90 A called", {{1, ice}, {2, ice}}, IceForm::kHexagonal},
      {"2.07 A called", {{5, ice}, {6, ice}}, IceForm::kHexagonal},
      {"one ring both forms have", {{2, ice}}, IceForm::kNone},
      {"3.44 A not judged", {{2, ice}, {5, ice}, {3, unjudged}}, IceForm::kNone},
  };
  for (const auto& c : cases) {
    std::vector<RingAssessment> rings = hoarscan::assess_rings({}, 1);
    for (RingAssessment& ring : rings)
      ring.call = clean;
    for (const auto& [number, call] : c.calls)
      rings[static_cast<std::size_t>(number - 1)].call = call;
    EXPECT_EQ(hoarscan::ice_form(rings), c.form) << c.name;
  }
}

}  // namespace
