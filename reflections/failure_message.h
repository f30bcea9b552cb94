// The text of whatever a read or an analysis run threw: the library's own
// messages are std::string, Clipper's are clipper::Message_fatal, the rest
// std::exception.
#ifndef KESTRIN_REFLECTIONS_FAILURE_MESSAGE_H
#define KESTRIN_REFLECTIONS_FAILURE_MESSAGE_H

#include <string>

namespace hoarscan {

// Call only inside a catch block: the message of the exception being handled,
// or "Unknown exception encountered." for a type none of the above.
std::string current_failure_message();

// Call only inside a catch block: the line hoarscan and the analysis run print
// for it on standard error, "Exception encountered: " and the message, or
// "Unknown exception encountered." for a type none of the above.
std::string current_failure_line();

}  // namespace hoarscan

#endif
