// The ring call on bin tables made by hand: the guard on bins of two or three
// observations, an excess spread over a ring's bins, and flanks lifted as much
// as the ring (a slope or a step in the neighbour estimate).
#include "report/ring_calls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <functional>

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

TEST(RingCalls, RingTwoFromHandMadeBins) {
  const struct {
    const char* name;
    std::function<double(std::size_t)> score;
    std::function<unsigned long(std::size_t)> size;
    double spread;
    RingCall call;
    double excess;  // NaN: none
    unsigned long run_bins;
  } cases[] = {
      {"flat", [](std::size_t) { return 0.0; }, usual, 1, RingCall::kClean, 0, 3},
      {"one bin of two observations far above",
       [](std::size_t i) { return i == kFlank + 4 ? 40.0 : 0.0; },
       [](std::size_t i) { return i == kFlank + 4 ? 2ul : kSize; }, 1, RingCall::kClean, 0, 3},
      {"one bin of three observations far above",
       [](std::size_t i) { return i == kFlank + 4 ? 40.0 : 0.0; },
       [](std::size_t i) { return i == kFlank + 4 ? 3ul : kSize; }, 1, RingCall::kClean, 0, 3},
      // 10 x 2 / sqrt(10): no single bin reaches even twice the spread.
      {"an excess over the whole ring", [](std::size_t i) { return in_ring(i) ? 2.0 : 0.0; },
       usual, 1, RingCall::kIce, 2 * std::sqrt(10.0), 10},
      {"an excess in four of the ring's bins",
       [](std::size_t i) { return i >= kFlank + 3 && i < kFlank + 7 ? 5.0 : 0.0; }, usual, 1,
       RingCall::kIce, 10, 4},
      {"a weaker excess: possible", [](std::size_t i) { return in_ring(i) ? 1.1 : 0.0; },
       usual, 1, RingCall::kPossible, 1.1 * std::sqrt(10.0), 10},
      // 6.32 / 2.5 = 2.53, below the possible ratio of 3.
      {"the same excess against a wider spread",
       [](std::size_t i) { return in_ring(i) ? 2.0 : 0.0; }, usual, 2.5, RingCall::kClean,
       2 * std::sqrt(10.0), 10},
      {"a slope lifts flanks and ring alike", [](std::size_t) { return 2.0; }, usual, 1,
       RingCall::kClean, 0, 3},
      {"a step: the lower flank as high as the ring",
       [](std::size_t i) { return i < kFlank + kRingBins ? 2.0 : 0.0; }, usual, 1,
       RingCall::kClean, 0, 3},
      {"flanks below zero take nothing off",
       [](std::size_t i) { return in_ring(i) ? 2.0 : -1.0; }, usual, 1, RingCall::kIce,
       2 * std::sqrt(10.0), 10},
      {"too few bins of four observations",
       [](std::size_t i) { return in_ring(i) ? 9.0 : 0.0; },
       [](std::size_t i) { return in_ring(i) ? 3ul : kSize; }, 1, RingCall::kClean, kNaN, 0},
      {"no spread to compare with", [](std::size_t i) { return in_ring(i) ? 2.0 : 0.0; },
       usual, 0, RingCall::kClean, 2 * std::sqrt(10.0), 10},
  };
  for (const auto& c : cases) {
    const std::vector<RingAssessment> rings =
        hoarscan::assess_rings(table(c.score, c.size), c.spread);
    ASSERT_EQ(rings.size(), 25u) << c.name;
    const RingAssessment& ring = rings[1];
    EXPECT_EQ(ring.ring, 2) << c.name;
    EXPECT_TRUE(ring.covered) << c.name;
    EXPECT_EQ(ring.call, c.call) << c.name << ": excess " << ring.excess;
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
TEST(RingCalls, BinWidthsThatCannotResolveTheRingsAreRefused) {
  const double widest = (std::sqrt(0.341) - std::sqrt(0.337)) / 3;
  EXPECT_NEAR(hoarscan::max_bin_width(), widest, 1e-12);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    double width;
    bool accepted;
  } cases[] = {
      {"the default", 0.001, true},
      {"the widest", hoarscan::max_bin_width(), true},
      {"just wider", std::nextafter(hoarscan::max_bin_width(), inf), false},
      {"zero", 0, false},
      {"negative", -0.001, false},
      {"nan", nan, false},
      {"infinite", inf, false},
  };
  for (const auto& c : cases) {
    if (c.accepted)
      EXPECT_NO_THROW(hoarscan::check_bin_width(c.width)) << c.name;
    else
      EXPECT_THROW(hoarscan::check_bin_width(c.width), std::invalid_argument) << c.name;
  }
}

}  // namespace
