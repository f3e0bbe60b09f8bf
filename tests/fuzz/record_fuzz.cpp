// The install record as the disk may hold it (damaged, edited, truncated): reading never
// fails, and a record that was read, written again, reads back the same.
#include "release/install_state.hpp"
#include "tests/fuzz/fuzz_main.hpp"

namespace morvane::fuzz {

void one(std::string_view input) {
  const installed state = decodeState(input);
  auto text = encodeState(state);
  if (!text) return;  // a time outside what RFC 3339 text holds
  require(decodeState(*text) == state, "a written record reads back the same");
}

}  // namespace morvane::fuzz
