// Observation orderings and text form.
#include "analysis/observation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace {

using hoarscan::Observation;

// Checks the two less-than orderings of observations and their tab-separated text form. A
// comparison with NaN on either side must be false, as for equal values.
TEST(Observation, OrderingsAreStrict) {
  const struct {
    const char* name;
    double left;
    double right;
    bool less;
  } cases[] = {
      {"less", 1.0, 2.0, true},       {"greater", 2.0, 1.0, false},
      {"equal", 1.5, 1.5, false},     {"NaN left", NAN, 1.0, false},
      {"NaN right", 1.0, NAN, false}, {"negative", -3.0, -2.0, true},
  };
  for (const auto& c : cases) {
    // Each ordering must read its own field and ignore the others.
    const Observation by_resolution_a{9.0, 9.0, c.left}, by_resolution_b{0.0, 0.0, c.right};
    // The other two fields pull in opposite directions here, 0 against 9 and 9 against 0, so
    // reading either gives one fixed answer and fails some row.
    const Observation by_strength_a{c.left, 0.0, 9.0}, by_strength_b{c.right, 9.0, 0.0};
    EXPECT_EQ(hoarscan::CompareObservationsByResolution(by_resolution_a, by_resolution_b),
              c.less)
        << c.name;
    EXPECT_EQ(hoarscan::CompareObservationsByStrength(by_strength_a, by_strength_b), c.less)
        << c.name;
  }
}

TEST(Observation, TextUsesTheStreamFormat) {
  std::ostringstream text;
  text << Observation{12.5, 3.25, 0.0625};
  EXPECT_EQ(text.str(), "12.5\t3.25\t0.0625");

  // The caller's stream settings must reach all three fields: the default format would shorten
  // 1234567 to 1.23457e+06.
  std::ostringstream fixed;
  fixed.setf(std::ios::fixed);
  fixed.precision(2);
  fixed << Observation{-1, 1234567.0, 0.000123457};
  EXPECT_EQ(fixed.str(), "-1.00\t1234567.00\t0.00");
}

}  // namespace
