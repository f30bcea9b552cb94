// The MTZ check's answer on a file as one string, for tables of cases.
#ifndef KESTRIN_TESTS_SUPPORT_CHECK_REFUSAL_H
#define KESTRIN_TESTS_SUPPORT_CHECK_REFUSAL_H

#include <stdexcept>
#include <string>

#include "reflections/mtz_file_check.h"

// "" when the check passes, else the text of its refusal.
inline std::string refusal(const std::string& path) {
  try {
    hoarscan::check_mtz_file(path);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

#endif
