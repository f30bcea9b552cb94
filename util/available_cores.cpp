// The affinity mask first; the online processors where it cannot be read.
#include "util/available_cores.h"

#include <sched.h>   // for sched_getaffinity
#include <unistd.h>  // for sysconf

#include <algorithm>

namespace hoarscan {

unsigned available_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  return static_cast<unsigned>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
}

}  // namespace hoarscan
