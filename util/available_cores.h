// How many cores this process may use: its CPU affinity, so that a Slurm
// allocation or taskset is respected.
#ifndef KESTRIN_UTIL_AVAILABLE_CORES_H
#define KESTRIN_UTIL_AVAILABLE_CORES_H

namespace hoarscan {

// At least 1.
unsigned available_cores();

}  // namespace hoarscan

#endif
