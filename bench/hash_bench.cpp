// HashFile on one file, timed inside the process: the driver for bench/hash_bench.sh.
//
//   hash_bench FILE
//
// Prints "<digest> <bytes> <seconds>" on one line.
#include <chrono>
#include <cstdio>

#include "release/hash.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hash_bench FILE\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const auto digest = morvane::HashFile(argv[1]);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!digest) {
    std::fprintf(stderr, "hash_bench: %s\n", digest.error().message().c_str());
    return 1;
  }
  std::printf("%s %lld %.6f\n", digest->SHA256.c_str(), static_cast<long long>(digest->Size),
              took.count());
  return 0;
}
