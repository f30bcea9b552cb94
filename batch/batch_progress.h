// The batch's progress line on stderr: on a terminal one line rewritten in
// place, otherwise a plain line now and then, and a closing line of counts.
#ifndef KESTRIN_BATCH_BATCH_PROGRESS_H
#define KESTRIN_BATCH_BATCH_PROGRESS_H

#include <chrono>
#include <ostream>

#include "batch/batch_runner.h"

namespace hoarscan {

class BatchProgress {
 public:
  // Shows nothing when `out` is null.
  BatchProgress(std::ostream* out, bool terminal, unsigned long total);

  // The counts so far, unless a line was shown too recently (or `force`).
  void Update(const BatchCounts& counts, bool force = false);
  // The closing line, after wiping a line drawn on a terminal.
  void Close(const BatchCounts& counts);

  // How often a terminal's line is redrawn, in seconds.
  static constexpr double kTerminalRefreshSeconds = 0.25;

 private:
  using Clock = std::chrono::steady_clock;
  std::ostream* out_;
  bool terminal_;
  unsigned long total_;
  Clock::time_point start_, shown_;
  bool drawn_ = false;
};

}  // namespace hoarscan

#endif
