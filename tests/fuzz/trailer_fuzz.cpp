// SplitConfig over any file: an error leaves the input whole and says briefly what it is; a
// success gives a leading part of the input and a configuration (its key a usable P-256
// key) that AppendConfig puts back so that it splits the same.
#include "release/trailer.hpp"
#include "tests/fuzz/fuzz_main.hpp"

namespace morvane::fuzz {

void one(std::string_view input) {
  auto split = SplitConfig(input);
  if (!split) {
    require(!split.error().message().empty(), "an error says what it is");
    require(split.error().message().size() < maxErrorBytes, "an error message stays short");
    return;
  }
  require(split->exe.data() == input.data(), "the bare executable is the input's own start");
  require(split->exe.size() + 16 <= input.size(), "the trailer takes at least 16 bytes");
  if (!split->config.Key.empty()) {
    require(releaseKey(split->config.Key).has_value(), "an accepted key is a usable key");
  }

  auto again = AppendConfig(split->exe, split->config);
  require(again.has_value(), "a configuration that was read can be written");
  auto resplit = SplitConfig(*again);
  require(resplit.has_value(), "what AppendConfig makes splits");
  require(resplit->exe == split->exe, "the bare executable comes back");
  require(resplit->config == split->config, "the configuration comes back");
}

}  // namespace morvane::fuzz
