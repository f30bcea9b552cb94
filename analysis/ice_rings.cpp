// Ice-ring table: built-in shells, file import and lookups.
#include "analysis/ice_rings.h"

#include <charconv>  // for std::from_chars
#include <cmath>     // for std::isfinite

#include "util/text_utils.h"

namespace hoarscan {

namespace {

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

const IceRings& built_in_ice_rings() {
  static const IceRings rings = [] {
    IceRings table;
    table.Import();
    return table;
  }();
  return rings;
}

void IceRings::Import() {
  ranges.insert(ranges.end(), std::begin(kBuiltInIceRings), std::end(kBuiltInIceRings));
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
