// Descriptors 0, 1 and 2 taken before anything else is opened, when the
// parent left them closed (`2>&-`): otherwise the first files the program
// opens get those numbers, and what it prints lands in them.
#ifndef KESTRIN_UTIL_STANDARD_STREAMS_H
#define KESTRIN_UTIL_STANDARD_STREAMS_H

namespace hoarscan {

// Opens /dev/null on each of descriptors 0 to 2 that is closed: standard
// input write-only and the two outputs read-only, so that using them fails
// as it did while closed (a table printed to a closed standard output is
// still an error) instead of silently reading or discarding. Process-wide:
// for a program's main, before it opens anything.
void open_missing_standard_streams();

}  // namespace hoarscan

#endif
