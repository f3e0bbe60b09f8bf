// Bytes for test files and blobs: the same for the same size and seed, different for
// another seed, so every file has a digest of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace morvane::test {

// `size` bytes that differ for every seed.
inline std::string content(size_t size, char seed) {
  std::string bytes(size, '\0');
  uint32_t x = 2166136261u ^ static_cast<unsigned char>(seed);
  for (char& c : bytes) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

}  // namespace morvane::test
