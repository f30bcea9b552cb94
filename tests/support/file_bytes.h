// Whole files read and written as bytes, for tests that compare or damage them.
#ifndef KESTRIN_TESTS_SUPPORT_FILE_BYTES_H
#define KESTRIN_TESTS_SUPPORT_FILE_BYTES_H

#include <fstream>
#include <sstream>
#include <string>

// The whole file, bytes as they are; empty when it cannot be read.
inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Replaces the file by the bytes.
inline void spit(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

#endif
