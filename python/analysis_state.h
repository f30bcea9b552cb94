// What a kestrin.Analysis keeps once it leaves its file behind (a pickle sent
// to another process): the report, the runs of ice-ring bins and the
// reflection values, packed into bytes and read back.
#ifndef KESTRIN_PYTHON_ANALYSIS_STATE_H
#define KESTRIN_PYTHON_ANALYSIS_STATE_H

#include <string>
#include <vector>

#include "analysis/bin_summaries.h"         // for IceRingRun
#include "reflections/reflection_values.h"  // for KestrinObservation
#include "report/ice_report.h"

namespace hoarscan {

struct AnalysisState {
  IceReport report;
  std::vector<IceRingRun> runs;
  std::vector<KestrinObservation> intensities, amplitudes, anomalous;
};

std::string pack_state(const AnalysisState& state);

// Throws std::invalid_argument for bytes that pack_state of this build did
// not make (cut short, or from a build whose records differ).
AnalysisState unpack_state(const std::string& bytes);

}  // namespace hoarscan

#endif
