// The call on each built-in ice ring from the scored bins of one data set.
#ifndef KESTRIN_REPORT_RING_CALLS_H
#define KESTRIN_REPORT_RING_CALLS_H

#include <vector>

#include "report/ice_report.h"

namespace hoarscan {

// One assessment per built-in ring, in table order, from the report's bins and
// non-ice spread.
std::vector<RingAssessment> assess_rings(const std::vector<BinRow>& bins,
                                         double non_ice_score_iqr);

// The thresholds of the rule above on the bin-score axis, strictest first.
std::vector<ScoreThreshold> score_thresholds(double non_ice_score_iqr);

}  // namespace hoarscan

#endif
