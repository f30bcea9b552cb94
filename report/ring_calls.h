// The call on each built-in ice ring from the scored bins of one data set.
#ifndef KESTRIN_REPORT_RING_CALLS_H
#define KESTRIN_REPORT_RING_CALLS_H

#include <stdexcept>  // for std::invalid_argument
#include <vector>

#include "report/ice_report.h"

namespace hoarscan {

// One assessment per built-in ring, in table order, from the report's bins and
// non-ice spread.
std::vector<RingAssessment> assess_rings(const std::vector<BinRow>& bins,
                                         double non_ice_score_iqr);

// The widest bin width (1/d, 1/A) at which the narrowest built-in ring still
// holds as many bins as the shortest run a call counts; wider bins would leave
// that ring "clean" whatever it holds.
double max_bin_width();

// Throws std::invalid_argument, saying why, for a bin width that is not finite
// and positive or is above max_bin_width().
void check_bin_width(double bin_width);

// The thresholds of the rule above on the bin-score axis, strictest first.
std::vector<ScoreThreshold> score_thresholds(double non_ice_score_iqr);

}  // namespace hoarscan

#endif
