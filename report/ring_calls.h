// The call on each ring of a table from the scored bins of one data set (a whole
// file or one range of its images), and the form of ice the calls point to.
#ifndef KESTRIN_REPORT_RING_CALLS_H
#define KESTRIN_REPORT_RING_CALLS_H

#include <stdexcept>  // for std::invalid_argument
#include <utility>
#include <vector>

#include "report/ice_report.h"

namespace hoarscan {

// What the calls need besides the bins: the ring table the bins' ring numbers
// refer to (empty: the built-in one) and whether the values are amplitudes, whose
// squares are the intensities.
struct RingCallInput {
  std::vector<std::pair<double, double>> table;  // (low, high) in 1/d^2
  bool amplitudes = false;
  // The bins of one range of a sweep's images: its null rings lie a width
  // apart where that leaves enough of them, and its ice needs a CombinedZ over
  // range_ice_z(), below which it is possible.
  bool image_range = false;
};

// One assessment per ring of the table, in table order, from the report's bins
// and non-ice spread. Needs nothing but the bins: the null rings come from the
// same bins' ice-free ranges.
std::vector<RingAssessment> assess_rings(const std::vector<BinRow>& bins,
                                         double non_ice_score_iqr,
                                         const RingCallInput& input = {});

// The form of ice the calls on the 25 built-in rings point to: hexagonal when
// ring 1, 3 or 6 (3.90, 3.44, 2.07 A, which cubic ice lacks) is called ice;
// cubic when two or more of rings 2, 5 and 8 (3.67, 2.25, 1.92 A, which both
// forms have) are, and rings 1 and 3 were judged and are not.
IceForm ice_form(const std::vector<RingAssessment>& built_in_rings);

// The call's thresholds on RingAssessment::combined_z, strictest first.
std::vector<CallThreshold> call_thresholds();

// The CombinedZ a ring's ice needs in one range of a sweep's images, each
// range one of several looks at the same sweep.
double range_ice_z();

// The widest bin width (1/d, 1/A) at which the narrowest ring of the table
// (empty: the built-in one) still holds as many bins as a call needs; wider
// bins would leave that ring without a call whatever it holds.
double max_bin_width(const std::vector<std::pair<double, double>>& table = {});

// Throws std::invalid_argument, saying why, for a bin width that is not finite
// and positive or is above max_bin_width(table).
void check_bin_width(double bin_width,
                     const std::vector<std::pair<double, double>>& table = {});

}  // namespace hoarscan

#endif
