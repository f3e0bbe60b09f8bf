#include "release/chunker.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include "os/os.hpp"

namespace morvane {
namespace {

// SplitMix64 from state 0: a table anyone can rebuild from its definition, with every
// bit well mixed, which the cut rule needs from its gear values.
constexpr std::array<uint64_t, 256> makeGearTable() {
  std::array<uint64_t, 256> table{};
  uint64_t state = 0;
  for (auto& value : table) {
    state += 0x9e3779b97f4a7c15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    value = z ^ (z >> 31);
  }
  return table;
}

constexpr std::array<uint64_t, 256> gear = makeGearTable();

// The top `bits` bits: the hash shifts left, so its top bits are the ones every byte of
// the last 64 has reached.
constexpr uint64_t topBits(unsigned bits) { return ~uint64_t{0} << (64 - bits); }

}  // namespace

bool validChunkParams(const ChunkParams& params) {
  return params.min >= (4u << 10) && params.min < params.avg && params.avg < params.max &&
         params.max <= (16u << 20) && std::has_single_bit(params.avg);
}

size_t chunkLength(const ChunkParams& params, std::span<const unsigned char> data) {
  const size_t size = data.size();
  if (size <= params.min) return size;
  const size_t limit = std::min<size_t>(size, params.max);
  const size_t normal = std::min<size_t>(limit, params.avg);
  const auto bits = static_cast<unsigned>(std::countr_zero(params.avg));
  // Normalisation: two more bits before the average size make an early cut rarer, two
  // fewer after it make a late one likelier, so lengths bunch around the average.
  const uint64_t strictMask = topBits(bits + 2);
  const uint64_t looseMask = topBits(bits - 2);
  const unsigned char* bytes = data.data();
  uint64_t hash = 0;
  size_t i = params.min;
  for (; i < normal; ++i) {
    hash = (hash << 1) + gear[bytes[i]];
    if ((hash & strictMask) == 0) return i + 1;
  }
  for (; i < limit; ++i) {
    hash = (hash << 1) + gear[bytes[i]];
    if ((hash & looseMask) == 0) return i + 1;
  }
  return limit;
}

Status forEachChunk(const ChunkParams& params, const ReadFunc& read,
                    const std::function<Status(const Chunk&)>& onChunk) {
  // Several chunks per fill, so the move of the unfinished tail stays a small share.
  const size_t capacity = std::max<size_t>(size_t{4} * params.max, size_t{1} << 20);
  // Not value-initialised: every byte is written by a read before it is looked at.
  std::unique_ptr<char[]> buffer(new char[capacity]);
  size_t begin = 0;
  size_t end = 0;
  bool atEnd = false;
  int64_t offset = 0;
  for (;;) {
    if (!atEnd && end - begin < params.max) {
      std::memmove(buffer.get(), buffer.get() + begin, end - begin);
      end -= begin;
      begin = 0;
      while (end < capacity) {
        auto got = read(std::span<char>(buffer.get() + end, capacity - end));
        if (!got) return fail(std::move(got.error()));
        if (*got == 0) {
          atEnd = true;
          break;
        }
        end += *got;
      }
    }
    if (begin == end) return {};
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.get() + begin);
    const size_t length = chunkLength(params, std::span(bytes, end - begin));
    Chunk chunk;
    chunk.offset = offset;
    chunk.bytes = std::span<const char>(buffer.get() + begin, length);
    chunk.digest = sha256Digest(std::string_view(chunk.bytes.data(), length));
    if (auto done = onChunk(chunk); !done) return done;
    begin += length;
    offset += static_cast<int64_t>(length);
  }
}

Status forEachChunkOfFile(const ChunkParams& params, const std::string& path,
                          const std::function<Status(const Chunk&)>& onChunk) {
  auto file = os::File::openRead(path);
  if (!file) return fail(std::move(file.error()));
  return forEachChunk(params, [&](std::span<char> buffer) { return file->read(buffer); }, onChunk);
}

}  // namespace morvane
