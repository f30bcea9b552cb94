// Interquartile spread of a list of values by order statistics, without
// interpolation; the report uses it on the scores of the ice-free bins.
#ifndef KESTRIN_ANALYSIS_IQR_H
#define KESTRIN_ANALYSIS_IQR_H

#include <algorithm>
#include <cstddef>
#include <vector>

namespace hoarscan {

// Sorts the values in place and returns values[n-1-k] - values[k], with
// k = n/4 - 1 (0 when n/4 is 0): the full range up to 7 values. 0 for n < 2.
template <typename T>
T IQR(std::vector<T>& values) {
  const std::size_t n = values.size();
  if (n < 2)
    return T(0);
  std::sort(values.begin(), values.end());
  const std::size_t k = n / 4 == 0 ? 0 : n / 4 - 1;
  return values[n - 1 - k] - values[k];
}

}  // namespace hoarscan

#endif
