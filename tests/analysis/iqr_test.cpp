// Interquartile spread by order statistics.
#include "analysis/iqr.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Checks that the interquartile spread is a difference of two sorted values, never interpolated.
// Twelve values 1 to 12 lose two at each end, which leaves 10 - 3 = 7.
TEST(IQR, PositionsWithoutInterpolation) {
  const struct {
    const char* name;
    std::vector<double> values;
    double spread;
  } cases[] = {
      {"none", {}, 0},
      {"one", {4}, 0},
      {"two: full range", {3, -1}, 4},
      {"three", {5, 1, 3}, 4},
      {"seven: still the full range", {7, 1, 6, 2, 5, 3, 4}, 6},
      {"eight drop one at each end", {8, 1, 7, 2, 6, 3, 5, 4}, 5},
      {"1 to 10", {10, 3, 7, 1, 9, 2, 8, 4, 6, 5}, 7},
      {"twelve drop two", {12, 1, 11, 2, 10, 3, 9, 4, 8, 5, 7, 6}, 7},
  };
  // The copy is needed: the table is const, and IQR sorts its argument in place.
  for (auto c : cases) {
    EXPECT_EQ(hoarscan::IQR(c.values), c.spread) << c.name;
    EXPECT_TRUE(std::is_sorted(c.values.begin(), c.values.end())) << c.name;
  }
}

}  // namespace
