// What a launcher holding OLD would fetch to build NEW under a few index designs: one level
// of content-defined chunks, or that level plus a table of small sub-chunks per chunk (cut
// afresh from each chunk's start) fetched only for the chunks the old file lacks. Used to
// choose the second level's parameters; bench/delta_bench.sh prints the chosen one.
//
//   chunk_design_bench OLD NEW
//
// One line per design: its parameters, the missing data, the index bytes a launcher
// fetches, the ranges it asks for, and the total with ~265 bytes of headers per range.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "release/chunker.hpp"
#include "release/hash.hpp"

namespace {

using morvane::ChunkParams;
using Bytes = std::span<const unsigned char>;

struct DigestHash {
  size_t operator()(const morvane::Sha256Digest& digest) const {
    size_t value = 0;
    std::memcpy(&value, digest.data(), sizeof value);
    return value;
  }
};
using DigestSet = std::unordered_set<morvane::Sha256Digest, DigestHash>;

struct Piece {
  size_t offset = 0;
  size_t length = 0;
  morvane::Sha256Digest digest{};
};

std::vector<Piece> cut(const ChunkParams& params, Bytes data, size_t base = 0) {
  std::vector<Piece> pieces;
  for (size_t at = 0; at < data.size();) {
    const size_t length = morvane::chunkLength(params, data.subspan(at));
    const std::string_view bytes(reinterpret_cast<const char*>(data.data() + at), length);
    pieces.push_back({base + at, length, morvane::sha256Digest(bytes)});
    at += length;
  }
  return pieces;
}

Bytes mapFile(const char* path) {
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return {};
  struct stat info{};
  fstat(fd, &info);
  void* at = mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (at == MAP_FAILED) return {};
  return {static_cast<const unsigned char*>(at), static_cast<size_t>(info.st_size)};
}

struct Design {
  ChunkParams top;
  ChunkParams sub;  // avg 0: no second level
  size_t topEntry;  // bytes per top entry
  size_t subEntry;  // bytes per sub entry
};

constexpr size_t rangeHeaders = 265;
constexpr size_t headBytes = 64;

void measure(const Design& design, Bytes oldData, Bytes newData) {
  const auto oldTop = cut(design.top, oldData);
  const auto newTop = cut(design.top, newData);
  DigestSet oldTopSet, newTopSet;
  for (const auto& piece : oldTop) oldTopSet.insert(piece.digest);
  for (const auto& piece : newTop) newTopSet.insert(piece.digest);
  // Only a seed's chunks that the new file does not use are cut finer, as a launcher does.
  DigestSet oldSubSet;
  if (design.sub.avg != 0) {
    for (const auto& piece : oldTop) {
      if (newTopSet.contains(piece.digest)) continue;
      for (const auto& sub : cut(design.sub, oldData.subspan(piece.offset, piece.length))) {
        oldSubSet.insert(sub.digest);
      }
    }
  }
  size_t missing = 0, ranges = 0, tableRanges = 0, subTables = 0;
  size_t lastMissingEnd = SIZE_MAX;
  bool previousTopMissing = false;
  for (const auto& piece : newTop) {
    const bool topMissing = !oldTopSet.contains(piece.digest);
    if (!topMissing) {
      previousTopMissing = false;
      continue;
    }
    std::vector<Piece> parts{piece};
    if (design.sub.avg != 0) {
      parts = cut(design.sub, newData.subspan(piece.offset, piece.length), piece.offset);
      subTables += parts.size() * design.subEntry;
      if (!previousTopMissing) ++tableRanges;
    }
    previousTopMissing = true;
    for (const auto& part : parts) {
      if (design.sub.avg != 0 && oldSubSet.contains(part.digest)) continue;
      missing += part.length;
      if (part.offset != lastMissingEnd) ++ranges;
      lastMissingEnd = part.offset + part.length;
    }
  }
  const size_t index = headBytes + newTop.size() * design.topEntry + subTables;
  const size_t total = missing + index + rangeHeaders * (ranges + tableRanges + 1);
  std::printf(
      "top %3u/%4u/%4u KiB  sub %5u/%5u/%6u B  missing %12zu  index %9zu  ranges %6zu+%5zu"
      "  total %12zu\n",
      design.top.min >> 10, design.top.avg >> 10, design.top.max >> 10, design.sub.min,
      design.sub.avg, design.sub.max, missing, index, ranges, tableRanges, total);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: chunk_design_bench OLD NEW\n");
    return 2;
  }
  const Bytes oldData = mapFile(argv[1]);
  const Bytes newData = mapFile(argv[2]);
  if (oldData.empty() || newData.empty()) {
    std::fprintf(stderr, "chunk_design_bench: cannot map the files\n");
    return 1;
  }
  const ChunkParams none{0, 0, 0};
  const ChunkParams top64{16u << 10, 64u << 10, 256u << 10};
  const ChunkParams top128{32u << 10, 128u << 10, 512u << 10};
  const ChunkParams top256{64u << 10, 256u << 10, 1024u << 10};
  const std::vector<Design> designs{
      {top64, none, 36, 0},
      {{4u << 10, 16u << 10, 64u << 10}, none, 36, 0},
      {top64, {512, 2u << 10, 8u << 10}, 40, 20},
      {top64, {1u << 10, 4u << 10, 16u << 10}, 40, 20},
      {top64, {2u << 10, 8u << 10, 32u << 10}, 40, 20},
      {top128, {512, 2u << 10, 8u << 10}, 40, 20},
      {top128, {1u << 10, 4u << 10, 16u << 10}, 40, 20},
      {top256, {1u << 10, 4u << 10, 16u << 10}, 40, 20},
      {top256, {512, 2u << 10, 8u << 10}, 40, 20},
  };
  for (const auto& design : designs) measure(design, oldData, newData);
  return 0;
}
