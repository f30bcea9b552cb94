// Message of the exception in flight, by rethrowing it into typed handlers.
#include "reflections/failure_message.h"

#include <exception>

#include <clipper/clipper.h>

namespace hoarscan {

namespace {

// Interface text: hoarscan's users and CI scripts match these lines.
constexpr const char* kUnknownFailure = "Unknown exception encountered.";

// False for an exception of a type none of ours, whose message is unknown.
bool known_failure_message(std::string& message) {
  try {
    throw;
  } catch (const std::exception& e) {
    message = e.what();
  } catch (const std::string& text) {
    message = text;
  } catch (const clipper::Message_fatal& fatal) {
    message = fatal.text();
  } catch (...) {
    return false;
  }
  return true;
}

}  // namespace

std::string current_failure_message() {
  std::string message;
  return known_failure_message(message) ? message : kUnknownFailure;
}

std::string current_failure_line() {
  std::string message;
  return known_failure_message(message) ? "Exception encountered: " + message
                                        : kUnknownFailure;
}

}  // namespace hoarscan
