// What the header says of the crystal: the symmetry operators (read as the
// CCP4 library reads them, a group, in a setting Clipper can read), the cells
// and the resolution range.
#include "reflections/mtz_file_check_internal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <unordered_set>
#include <vector>

#include <clipper/clipper.h>
#include <clipper/core/spacegroup_data.h>  // for the Laue groups Clipper has an ASU for

namespace hoarscan {
namespace mtz_check {

namespace {

// Halves, thirds, quarters, sixths and eighths are all whole steps on this grid: 1/3 is 8, 1/4 is
// 6, 1/8 is 3. Operators can therefore be compared exactly, as integers.
constexpr int kTranslationGrid = 24;  // operator translations in 24ths
// Clipper generates the reflection list out to the header's resolution limit
// (ten million take it about two seconds and 350 MB). Far more than the file
// holds means a damaged limit, and the list would take all the memory or hours.
constexpr double kMaxGeneratedPerReflection = 10;
// The floor keeps small files from being refused: one of 1000 reflections may generate ten
// million, not ten thousand. The factor of ten takes over above a million reflections.
constexpr double kMinGeneratedAllowed = 1e7;

// All six values at zero mean that no cell was given. A NaN counts as set, since it differs from
// 0, and so goes on to be refused by cell_is_valid.
bool cell_is_set(const CellValues& cell) {
  return std::any_of(cell.begin(), cell.end(), [](float value) { return value != 0; });
}

bool cell_is_valid(const CellValues& cell) {
  constexpr double kMaxEdge = 10000;  // A; the largest virus cells are a tenth of it
  // The comparisons are written as what must hold and then negated, so that a NaN, for which each
  // comparison is false, is refused too.
  for (int i = 0; i < 3; ++i)
    if (!(cell[i] > 0 && cell[i] <= kMaxEdge))
      return false;
  for (int i = 3; i < 6; ++i)
    if (!(cell[i] > 0 && cell[i] < 180))
      return false;
  // Angles that pass one by one may still enclose no cell, such as 90, 30 and 30, where one
  // exceeds the sum of the other two. The volume must therefore come out finite and positive as
  // well.
  const ReciprocalMetric metric(cell);
  return std::isfinite(metric.volume()) && metric.volume() > 0;
}

std::string cell_text(const CellValues& cell) {
  std::string text;
  for (std::size_t i = 0; i < 6; ++i)
    text += (i ? " " : "") + number_text(cell[i]);
  return text;
}

// A symmetry operator with its rotation as whole numbers and its translation in
// 24ths, reduced into the unit cell.
struct Operator {
  std::array<int, 9> rotation;
  std::array<int, 3> translation;

  // Packs the operator into one number: nine base-3 digits for the rotation, then three base-24
  // digits for the translation. Operators that passed to_operator get distinct codes, because
  // their entries are -1 to 1 and 0 to 23. The largest code is below 3^9 * 24^3 = 272,097,792,
  // which fits a 32-bit long.
  long key() const {
    long code = 0;
    for (int r : rotation)
      code = code * 3 + (r + 1);
    for (int t : translation)
      code = code * kTranslationGrid + t;
    return code;
  }
  // Applying `first` and then this one gives the rotation R * R1 and the translation t + R * t1. A
  // twofold screw along z (-X, -Y, Z+1/2) followed by itself gives 12 + 12 = 24 steps, which
  // reduces to 0: the identity.
  Operator then(const Operator& first) const {  // this * first
    Operator product{};
    for (std::size_t i = 0; i < 3; ++i) {
      int t = translation[i];
      for (std::size_t j = 0; j < 3; ++j) {
        int r = 0;
        for (std::size_t k = 0; k < 3; ++k)
          r += rotation[3 * i + k] * first.rotation[3 * k + j];
        product.rotation[3 * i + j] = r;
        t += rotation[3 * i + j] * first.translation[j];
      }
      // The remainder keeps the sign of t in C++, so 24 is added and the remainder taken again: -6
      // becomes 18. Without this, equal operators could have different keys.
      product.translation[i] = ((t % kTranslationGrid) + kTranslationGrid) % kTranslationGrid;
    }
    return product;
  }
};

// False unless the matrix is a crystallographic operator: rotation entries -1, 0
// or 1 with determinant +-1, translations on the 24ths grid.
bool to_operator(const Matrix& matrix, Operator& op) {
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      const double value = matrix[i][j];
      const double whole = std::round(value);
      if (!(std::fabs(value - whole) < 1e-3 && std::fabs(whole) <= 1))
        return false;
      op.rotation[3 * i + j] = static_cast<int>(whole);
    }
    const double steps = matrix[i][3] * kTranslationGrid;
    // The tolerance admits rounded decimals: 0.333 is 7.992 steps and counts as 8, while 0.33 is
    // 7.92 and is refused. The bound of a million steps keeps the conversion to int in range.
    if (!(std::fabs(steps - std::round(steps)) < 1e-2 && std::fabs(steps) < 1e6))
      return false;
    const int t = static_cast<int>(std::round(steps)) % kTranslationGrid;
    op.translation[i] = (t + kTranslationGrid) % kTranslationGrid;
  }
  const std::array<int, 9>& r = op.rotation;
  // Entries of -1, 0 and 1 can still make a singular matrix, for instance with two equal rows,
  // whose determinant is 0. The value -1 is allowed for mirrors and inversions.
  const int determinant = r[0] * (r[4] * r[8] - r[5] * r[7]) -
                          r[1] * (r[3] * r[8] - r[5] * r[6]) +
                          r[2] * (r[3] * r[7] - r[4] * r[6]);
  return determinant == 1 || determinant == -1;
}

}  // namespace

// Reads three comma-separated components, each a sum of signed terms, into the rows of a 4x4
// matrix: columns 0 to 2 take the axis factors, column 3 the translation. "1/2-X, -Y, Z+1/2" gives
// a first row of -1, 0, 0, 0.5. On failure the matrix is left partly filled.
bool parse_operator_text(const std::string& text, Matrix& matrix) {
  matrix = Matrix{};
  matrix[3][3] = 1;
  const std::size_t n = text.size();
  std::size_t i = 0;
  const auto skip_blanks = [&] {
    while (i < n && text[i] == ' ')
      ++i;
  };
  // The value of the digits read, and how many there were.
  const auto digits = [&](double& value, int& count) {
    value = 0;
    count = 0;
    for (; i < n && is_digit(text[i]); ++i, ++count)
      value = value * 10 + (text[i] - '0');
    return count > 0;
  };
  // Each axis has two neighbouring places in the string, so halving the position gives its column:
  // y is at 3, hence 1. Callers test is_axis first, as a character not found would give an index
  // far outside the row.
  const auto axis_of = [](char c) { return std::string("XxYyZz").find(c) / 2; };
  for (std::size_t component = 0; component < 3; ++component) {
    std::array<double, 4>& row = matrix[component];
    skip_blanks();
    if (component > 0) {
      if (i == n || text[i] != ',')
        return false;
      ++i;
    }
    // Only the first term may lack a sign. Anything unsigned after it ends the component, so "X Y"
    // fails at the comma or end expected next, and an empty component fails for want of digits.
    for (int terms = 0;; ++terms) {
      skip_blanks();
      double sign = 1;
      if (i < n && (text[i] == '+' || text[i] == '-')) {
        sign = text[i] == '-' ? -1 : 1;
        ++i;
        skip_blanks();
      } else if (terms > 0) {
        break;
      }
      if (i < n && is_axis(text[i])) {
        row[axis_of(text[i])] += sign;
        ++i;
        continue;
      }
      double whole = 0, fraction = 0, denominator = 1;
      int whole_digits = 0, fraction_digits = 0, denominator_digits = 0;
      const bool has_whole = digits(whole, whole_digits);
      // Steps over the point before counting digits, so ".5" and "1." are both read, while a point
      // without digits on either side is refused below.
      const bool has_fraction =
          i < n && text[i] == '.' && (++i, digits(fraction, fraction_digits));
      if (!has_whole && !has_fraction)
        return false;
      // A zero denominator passes here and yields infinity or NaN, which the comparisons in
      // to_operator refuse later.
      if (i < n && text[i] == '/' && (++i, !digits(denominator, denominator_digits)))
        return false;
      if (i < n && text[i] == '*' && (++i, i == n || !is_axis(text[i])))
        return false;
      // The fraction digits were read as a whole number, so they are scaled by their count: 1.25
      // is 1 + 25 / 10^2.
      const double value =
          sign * (whole + fraction / std::pow(10.0, fraction_digits)) / denominator;
      if (i < n && is_axis(text[i]))
        row[axis_of(text[i++])] += value;
      else
        row[3] += value;
    }
  }
  skip_blanks();
  return i == n;
}

bool is_operator_text(const std::string& text) {
  Matrix matrix;
  return parse_operator_text(text, matrix);
}

// Returns the first dataset cell that is set, in header order, and falls back on the CELL record.
// The other cells are still validated, so a damaged one is refused even when it would not be used.
CellValues check_cells(const std::string& path, const HeaderSummary& header) {
  if (cell_is_set(header.global_cell.cell) && !cell_is_valid(header.global_cell.cell))
    refuse(path, "damaged MTZ header: the CELL record gives " +
                     cell_text(header.global_cell.cell) + ", which is not a valid cell");
  const CellValues* first = nullptr;
  for (const CellRecord& record : header.dataset_cells) {
    if (!cell_is_set(record.cell))
      continue;
    if (!cell_is_valid(record.cell))
      refuse(path, "damaged MTZ header: crystal " + printable(record.crystal) + " has cell " +
                       cell_text(record.cell) + ", which is not a valid cell");
    if (first == nullptr)
      first = &record.cell;
  }
  if (first == nullptr) {
    // An all-zero CELL passed the first test as not set. It is refused only here, where no dataset
    // supplies a cell in its place.
    if (!cell_is_valid(header.global_cell.cell))
      refuse(path, "damaged MTZ header: the CELL record gives " +
                       cell_text(header.global_cell.cell) + ", which is not a valid cell");
    first = &header.global_cell.cell;
  }
  return *first;
}

void check_symmetry(const std::string& path, const HeaderSummary& header) {
  std::vector<Operator> ops;
  std::unordered_set<long> keys;
  std::vector<Matrix> matrices(header.symops.size());
  std::vector<bool> parsed(header.symops.size());
  for (std::size_t s = 0; s < header.symops.size(); ++s)
    parsed[s] = parse_operator_text(header.symops[s], matrices[s]);
  for (std::size_t s = 0; s < header.symops.size(); ++s) {
    const std::string name = "symmetry operator " + std::to_string(s + 1) + " (" +
                             printable(header.symops[s]) + ")";
    Operator op{};
    if (!parsed[s] || !to_operator(matrices[s], op))
      refuse(path, "damaged MTZ header: " + name + " is not a crystallographic operator");
    // Keys are compared after reduction into the cell, so "X+1,Y,Z" repeats "X,Y,Z".
    if (!keys.insert(op.key()).second)
      refuse(path, "damaged MTZ header: " + name + " repeats an earlier one");
    ops.push_back(op);
  }
  const Operator identity{{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}};
  bool closed = keys.count(identity.key()) > 0;
  // A finite set that holds the identity and every product of two members is a group, as inverses
  // are then among the powers. With the 192 operators the header check allows, this is at most
  // 36,864 products.
  for (std::size_t a = 0; a < ops.size() && closed; ++a)
    for (std::size_t b = 0; b < ops.size() && closed; ++b)
      closed = keys.count(ops[a].then(ops[b]).key()) > 0;
  if (!closed)
    refuse(path, "damaged MTZ header: the symmetry operators do not form a group");

  // Clipper builds the list of unique reflections from the Laue group's
  // asymmetric unit; for a group it has none for, it never finishes.
  clipper::Spgr_descr::Symop_codes codes;
  for (const Operator& op : ops) {
    const std::array<int, 9>& r = op.rotation;
    const clipper::Mat33<> rotation(r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8]);
    const clipper::Vec3<> translation(op.translation[0] / double(kTranslationGrid),
                                      op.translation[1] / double(kTranslationGrid),
                                      op.translation[2] / double(kTranslationGrid));
    codes.push_back(
        clipper::Symop_code(clipper::Symop(clipper::RTop<>(rotation, translation))));
  }
  int number = 0;
  bool known_laue_group = false;
  try {
    const unsigned int laue_hash = codes.laue_ops().hash();
    for (int i = 0; i < clipper::data::lgdata_size; ++i)
      known_laue_group = known_laue_group || clipper::data::lgdata[i].lghash == laue_hash;
    number = clipper::Spgr_descr(codes).spacegroup_number();
  } catch (const clipper::Message_fatal&) {
    known_laue_group = false;
  }
  if (!known_laue_group)
    refuse(path,
           "damaged MTZ header: the symmetry operators form a group in a setting "
           "that Clipper cannot read");
  // CCP4 numbers other settings of a group by adding thousands; 0 means unknown.
  const long named = header.spacegroup_number % 1000;
  // The comparison is skipped when either number is unknown, so a header naming no space group is
  // not refused for that.
  if (number > 0 && named > 0 && named != number)
    refuse(path, "damaged MTZ header: the symmetry operators form space group " +
                     std::to_string(number) + ", but SYMINF names " +
                     std::to_string(header.spacegroup_number));
}

void check_resolution(const std::string& path, const HeaderSummary& header,
                      const ReciprocalMetric& metric) {
  const float low = header.resolution_low, high = header.resolution_high;
  if (!(std::isfinite(low) && std::isfinite(high) && low >= 0 && high > 0 && low <= high))
    refuse(path, "damaged MTZ header: resolution range " + number_text(low) + " to " +
                     number_text(high) + " (1/d^2) is not a valid range");
  // Lattice points within the sphere of radius sqrt(high) = 1/d, halved for Friedel mates and
  // divided by the operators. With high 0.25 (2 A), a volume of 1,000,000 and 4 operators this
  // gives about 65,450.
  const double generated = 4.0 / 3.0 * std::acos(-1.0) * std::pow(high, 1.5) *
                           metric.volume() / (2.0 * header.nsym);
  const double allowed =
      std::max(kMinGeneratedAllowed, kMaxGeneratedPerReflection * double(header.nref));
  if (generated > allowed)
    refuse(path, "damaged MTZ header: resolution limit " + number_text(1 / std::sqrt(high)) +
                     " A would give about " + number_text(generated) +
                     " unique reflections, the file holds " + std::to_string(header.nref));
}

}  // namespace mtz_check
}  // namespace hoarscan
