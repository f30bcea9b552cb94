// Text form of an observation.
#include "analysis/observation.h"

#include "util/text_utils.h"

namespace hoarscan {

std::ostream& operator<<(std::ostream& os, const Observation& o) {
  std::ostringstream text = classic_stream(os);
  text.width(0);
  text << o.obs << '\t' << o.sigma << '\t' << o.ires_squared;
  return os << text.str();
}

}  // namespace hoarscan
