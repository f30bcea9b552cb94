// The C locale "C" for the calling thread alone, while C code beneath the reader
// parses text: the CCP4 library reads numbers and symmetry operators with the C
// library's conversions, which follow the locale, and under one with decimal
// commas misreads "X+1/2" and "72.918" (Clipper then never finishes the list).
#ifndef KESTRIN_UTIL_THREAD_C_LOCALE_H
#define KESTRIN_UTIL_THREAD_C_LOCALE_H

#include <locale.h>  // for locale_t

namespace hoarscan {

// For its lifetime, the calling thread uses the "C" locale (uselocale); other
// threads and the process's global locale are left as they are.
class ThreadCLocale {
 public:
  ThreadCLocale();
  ~ThreadCLocale();
  ThreadCLocale(const ThreadCLocale&) = delete;
  ThreadCLocale& operator=(const ThreadCLocale&) = delete;

 private:
  locale_t classic;
  locale_t previous;
};

}  // namespace hoarscan

#endif
