// Text form of an observation.
#include "analysis/observation.h"

namespace hoarscan {

std::ostream& operator<<(std::ostream& os, const Observation& o) {
  return os << o.obs << '\t' << o.sigma << '\t' << o.ires_squared;
}

}  // namespace hoarscan
