// The call on each built-in ice ring from the scored bins of one data set.
#ifndef KESTRIN_REPORT_RING_CALLS_H
#define KESTRIN_REPORT_RING_CALLS_H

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
};

// One assessment per ring of the table, in table order, from the report's bins
// and non-ice spread.
std::vector<RingAssessment> assess_rings(const std::vector<BinRow>& bins,
                                         double non_ice_score_iqr,
                                         const RingCallInput& input = {});

// The call's thresholds on RingAssessment::combined_z, strictest first.
std::vector<CallThreshold> call_thresholds();

}  // namespace hoarscan

#endif
