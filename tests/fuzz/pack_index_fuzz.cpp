// A pack index as a site may send it, read with the bound a launcher gives (the input's
// first two bytes: the release's number of small files): decoding takes exactly the
// documented form, so whatever it accepts is written back byte for byte, holds no more
// entries than the bound and no empty one, and adds up to the size in its header; anything
// else is a short error.
#include <cstdint>
#include <cstring>

#include "release/pack_index.hpp"
#include "tests/fuzz/fuzz_main.hpp"

namespace morvane::fuzz {

void one(std::string_view input) {
  uint16_t maxEntries = 0;
  if (input.size() < sizeof maxEntries) return;
  std::memcpy(&maxEntries, input.data(), sizeof maxEntries);
  const std::string_view bytes = input.substr(sizeof maxEntries);
  auto index = decodePackIndex(bytes, maxEntries);
  if (!index) {
    require(index.error().message().size() < maxErrorBytes, "an error message stays short");
    return;
  }
  require(encodePackIndex(*index) == bytes, "an accepted index is written back byte for byte");
  require(!index->entries.empty() && index->entries.size() <= maxEntries,
          "an accepted index holds from one entry to the bound");
  require(static_cast<int64_t>(bytes.size()) <= packIndexMaxBytes(maxEntries),
          "an accepted index costs no more than the bound allows");
  for (const auto& entry : index->entries) require(entry.length > 0, "no entry is empty");
  const std::vector<int64_t> offsets = packOffsets(*index);
  require(offsets.back() == index->size(), "the entries cover the pack exactly");
}

}  // namespace morvane::fuzz
