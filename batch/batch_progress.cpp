// Counts, rate and time left of a running batch.
#include "batch/batch_progress.h"

#include <cmath>
#include <cstdio>  // for std::snprintf
#include <string>

namespace hoarscan {

namespace {

// Longer than on a terminal, since lines written here pile up instead of replacing each other.
constexpr double kPlainProgressSeconds = 10;

double seconds_between(std::chrono::steady_clock::time_point from,
                       std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Gives m:ss below an hour and h:mm:ss from there: 3725 becomes 1:02:05. NaN or infinity, the sign
// of an unknown time, gives "?".
std::string clock_text(double seconds) {
  if (!std::isfinite(seconds))
    return "?";
  // Rounded before the split, so 59.6 reads 1:00 and never 0:60.
  const long whole = std::lround(seconds);
  char text[32];
  if (whole >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60,
                  whole % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  return text;
}

}  // namespace

// The clock of the last line starts with the batch, so the first unforced line waits a full
// interval.
BatchProgress::BatchProgress(std::ostream* out, bool terminal, unsigned long total)
    : out_(out), terminal_(terminal), total_(total), start_(Clock::now()), shown_(start_) {}

void BatchProgress::Update(const BatchCounts& counts, bool force) {
  if (out_ == nullptr)
    return;
  const Clock::time_point now = Clock::now();
  const double since_shown = seconds_between(shown_, now);
  if (!force && since_shown < (terminal_ ? kTerminalRefreshSeconds : kPlainProgressSeconds))
    return;
  shown_ = now;
  // Skipped files stay out, as the total passed in by run_batch counts only the files to run.
  const unsigned long done = counts.ok + counts.failed + counts.timed_out;
  const double elapsed = seconds_between(start_, now);
  // Average over the whole run. With 30 of 120 files done in 60 s it is 0.5, leaving 90 / 0.5 =
  // 180 s, shown as 3:00; a rate of 0 passes NAN instead of dividing.
  const double rate = elapsed > 0 ? done / elapsed : 0;
  char line[256];
  std::snprintf(line, sizeof line, "%lu/%lu done, %lu failed, %.1f files/s, %s left", done,
                total_, counts.failed + counts.timed_out, rate,
                clock_text(rate > 0 ? (total_ - done) / rate : NAN).c_str());
  if (terminal_)
    *out_ << '\r' << line << "\033[K" << std::flush;
  else
    *out_ << "hoarscan-report: " << line << std::endl;
  // A terminal's line has no line end, so Close must erase it before writing its own.
  drawn_ = terminal_;
}

void BatchProgress::Close(const BatchCounts& counts) {
  if (out_ == nullptr)
    return;
  if (drawn_)
    *out_ << '\r' << "\033[K";
  const double elapsed = seconds_between(start_, Clock::now());
  char line[256];
  std::snprintf(line, sizeof line,
                "hoarscan-report: %lu %s: %lu ok, %lu failed, %lu timed out, %lu "
                "skipped, in %.1f s",
                counts.files, counts.files == 1 ? "file" : "files", counts.ok, counts.failed,
                counts.timed_out, counts.skipped, elapsed);
  *out_ << line << std::endl;
}

}  // namespace hoarscan
