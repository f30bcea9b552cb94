// The per-thread progress stream.
#include "util/progress_log.h"

#include <iostream>

namespace hoarscan {

namespace {

// A stream without a buffer swallows everything written to it.
thread_local std::ostream discard(nullptr);
thread_local std::ostream* current = &std::cout;

}  // namespace

std::ostream& progress_log() { return *current; }

ScopedProgressLog::ScopedProgressLog(std::ostream* stream) : previous(current) {
  current = stream != nullptr ? stream : &discard;
}

ScopedProgressLog::~ScopedProgressLog() { current = previous; }

}  // namespace hoarscan
