// The exit statuses both programs share, as their --help texts give them.
#ifndef KESTRIN_DRIVER_EXIT_STATUS_H
#define KESTRIN_DRIVER_EXIT_STATUS_H

namespace hoarscan {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsageError = 2;

}  // namespace hoarscan

#endif
