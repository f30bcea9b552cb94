// Message of the exception in flight, by rethrowing it into typed handlers.
#include "reflections/failure_message.h"

#include <exception>

#include <clipper/clipper.h>

namespace hoarscan {

std::string current_failure_message() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& message) {
    return message;
  } catch (const clipper::Message_fatal& fatal) {
    return fatal.text();
  } catch (...) {
    return "Unknown exception encountered.";
  }
}

}  // namespace hoarscan
