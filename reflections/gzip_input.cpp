// Through zlib's gz* interface, which goes on across members by itself.
#include "reflections/gzip_input.h"

#include <unistd.h>  // for dup, lseek

#include <stdexcept>
#include <vector>

#include <zlib.h>

#include "util/allocation_failure.h"

namespace hoarscan {

namespace {

constexpr std::size_t kPieceBytes = 1 << 16;

}  // namespace

std::string gzip_reason(const char* message) {
  if (message == nullptr)
    return "";
  // zlib's own texts hold no ": ", so the last one ends the name.
  const std::string text = message;
  const std::size_t end_of_name = text.rfind(": ");
  return end_of_name == std::string::npos ? text : text.substr(end_of_name + 2);
}

std::string size_text(std::uint64_t bytes) {
  if (bytes >= (1ULL << 30) && bytes % (1ULL << 30) == 0)
    return std::to_string(bytes >> 30) + " GiB";
  if (bytes >= (1ULL << 20) && bytes % (1ULL << 20) == 0)
    return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

void inflate_gzip(int fd, const std::string& path, std::uint64_t limit,
                  const std::function<void(const char* data, std::size_t size)>& take) {
  // gzclose closes the descriptor it was given.
  const int own = dup(fd);
  gzFile file = own >= 0 ? gzdopen(own, "rb") : nullptr;
  if (file == nullptr) {
    if (own >= 0)
      close(own);
    throw std::runtime_error(path + ": cannot be opened");
  }
  std::vector<char> piece(kPieceBytes);
  std::uint64_t total = 0;
  try {
    for (;;) {
      const int got = gzread(file, piece.data(), static_cast<unsigned>(piece.size()));
      if (got < 0) {
        int error = Z_OK;
        const char* reason = gzerror(file, &error);
        if (error == Z_MEM_ERROR)
          fail_allocation();  // memory, not the data, ran short
        throw std::runtime_error(path + ": damaged gzip data: " + gzip_reason(reason));
      }
      if (got == 0)
        break;
      total += static_cast<std::uint64_t>(got);
      if (limit > 0 && total > limit)
        throw std::runtime_error(path + ": inflates to more than " + size_text(limit) +
                                 ", the limit for compressed input set by --max-uncompressed "
                                 "(a decompression bomb?)");
      take(piece.data(), static_cast<std::size_t>(got));
    }
    int error = Z_OK;
    const char* reason = gzerror(file, &error);
    if (error == Z_MEM_ERROR)
      fail_allocation();  // memory, not the data, ran short
    if (error != Z_OK && error != Z_STREAM_END)
      throw std::runtime_error(path + ": damaged gzip data: " + gzip_reason(reason));
  } catch (...) {
    gzclose(file);
    throw;
  }
  gzclose(file);
}

}  // namespace hoarscan
