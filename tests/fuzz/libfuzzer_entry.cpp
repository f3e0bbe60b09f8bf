// libFuzzer's entry point: each input goes to the harness's one(), in process, so a
// campaign runs thousands of inputs a second instead of starting a program for each.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/fuzz_main.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  morvane::fuzz::one(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
