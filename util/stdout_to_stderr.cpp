// Descriptor 1 pointed at descriptor 2's file and back.
#include "util/stdout_to_stderr.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace hoarscan {

namespace {

void flush_all() {
  std::cout.flush();
  std::fflush(stdout);
}

}  // namespace

StdoutToStderr::StdoutToStderr() {
  flush_all();
  saved = ::dup(STDOUT_FILENO);
  if (saved >= 0 && ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    ::close(saved);
    saved = -1;
  }
}

StdoutToStderr::~StdoutToStderr() {
  if (saved < 0)
    return;
  flush_all();
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
}

}  // namespace hoarscan
