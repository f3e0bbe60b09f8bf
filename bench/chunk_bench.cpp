// Cutting a seed into chunks and hashing each, as the launcher does with an old file: the
// driver for bench/delta_bench.sh.
//
//   chunk_bench FILE
//
// Prints "<chunks> <bytes> <seconds>" on one line.
#include <chrono>
#include <cstdio>

#include "release/chunk_index.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: chunk_bench FILE\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const auto index = morvane::makeChunkIndexOfFile(morvane::defaultChunkParams, argv[1]);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!index) {
    std::fprintf(stderr, "chunk_bench: %s\n", index.error().message().c_str());
    return 1;
  }
  std::printf("%zu %lld %.6f\n", index->chunks.size(),
              static_cast<long long>(morvane::chunkOffsets(*index).back()), took.count());
  return 0;
}
