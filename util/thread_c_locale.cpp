// The calling thread's C locale, set and given back through POSIX uselocale.
#include "util/thread_c_locale.h"

namespace hoarscan {

ThreadCLocale::ThreadCLocale()
    : classic(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0))),
      previous(classic != static_cast<locale_t>(0) ? uselocale(classic)
                                                   : static_cast<locale_t>(0)) {}

ThreadCLocale::~ThreadCLocale() {
  if (classic == static_cast<locale_t>(0))
    return;
  uselocale(previous);
  freelocale(classic);
}

}  // namespace hoarscan
