// Ice-ring table: built-in shells, file import and lookups.
#include "analysis/ice_rings.h"

#include <charconv>  // for std::from_chars
#include <cmath>     // for std::isfinite

#include "util/text_utils.h"

namespace hoarscan {

namespace {

constexpr std::pair<double, double> kBuiltInRings[] = {
    {0.064, 0.069},   {0.071, 0.078},   {0.0825, 0.088}, {0.138, 0.144},
    {0.19, 0.205},    {0.228, 0.24},    {0.262, 0.266},  {0.267, 0.278},
    {0.28, 0.288},    {0.337, 0.341},   {0.429, 0.435},  {0.459, 0.466},
    {0.478, 0.486},   {0.531, 0.537},   {0.587, 0.599},  {0.606, 0.643},
    {0.65, 0.675},    {0.711, 0.74},    {0.775, 0.799},  {0.828, 0.879},
    {0.904, 0.945},   {0.967, 0.979},   {1.001, 1.032},  {1.039, 1.051},
    {1.057, 1.071}};

// A whole field that is a finite number, read the same whatever the locale.
bool read_number(const std::string& field, double& value) {
  const char* end = field.data() + field.size();
  const std::from_chars_result read = std::from_chars(field.data(), end, value);
  return read.ec == std::errc() && read.ptr == end && std::isfinite(value);
}

// Written as two comparisons so that NaN lies in no range.
bool contains(const std::pair<double, double>& range, double x) {
  return range.first <= x && x <= range.second;
}

}  // namespace

void IceRings::Import() {
  ranges.insert(ranges.end(), std::begin(kBuiltInRings), std::end(kBuiltInRings));
}

void IceRings::Import(const std::string& filename) {
  ranges.clear();
  for (const std::vector<std::string>& record : read_file_lines(filename)) {
    if (record.empty())
      continue;
    double low = 0, high = 0;
    if (record.size() != 2 || !read_number(record[0], low) || !read_number(record[1], high) ||
        !(low < high))
      throw std::string("Error reading ice ring file...");
    ranges.emplace_back(low, high);
  }
}

bool IceRings::IsInIceRing(const double& ires_squared) const {
  return IceRingID(ires_squared) != 0;
}

unsigned long IceRings::IceRingID(const double& ires_squared) const {
  for (std::size_t i = 0; i < ranges.size(); ++i)
    if (contains(ranges[i], ires_squared))
      return i + 1;
  return 0;
}

}  // namespace hoarscan
