// Gzip-compressed input inflated with a cap on what it inflates to: a few
// megabytes of gzip can claim gigabytes, and the size gzip records at the end
// of a member says nothing of the members before it.
#ifndef KESTRIN_REFLECTIONS_GZIP_INPUT_H
#define KESTRIN_REFLECTIONS_GZIP_INPUT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace hoarscan {

// The most a compressed input may inflate to unless the caller says
// otherwise: far beyond any real reflection file (docs/robustness.md), so that
// only a decompression bomb meets it.
constexpr std::uint64_t kDefaultMaxUncompressed = 4ULL << 30;

// Inflates the gzip data open on `fd` (every member, as gzip does; the
// descriptor stays the caller's) and hands it to `take` in pieces, the first
// of at least 64 KiB unless the data is shorter, so that a caller may refuse
// from the first bytes before the rest is inflated. Throws std::runtime_error
// with "<path>: " and the reason for damaged data or more than `limit` bytes
// (0: no limit); `take` may throw to stop.
void inflate_gzip(int fd, const std::string& path, std::uint64_t limit,
                  const std::function<void(const char* data, std::size_t size)>& take);

// zlib's gzerror text without the name it puts first ("<fd:5>: " for a
// descriptor, the path for a name), which the caller's message gives already.
std::string gzip_reason(const char* message);

// "4 GiB", "64 MiB", "1000 bytes": a limit as a message gives it.
std::string size_text(std::uint64_t bytes);

}  // namespace hoarscan

#endif
