// The one function each fuzz harness defines: it takes one input, whatever its bytes, and
// aborts when a property of the code under test does not hold. Sanitizers catch the rest.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace morvane::fuzz {

void one(std::string_view input);

// Aborts with `what` when `holds` is false, so that the fuzzer records a crash.
inline void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

// An error message a broken input can provoke is meant for a log line or a dialog: it
// names the fault and quotes at most an excerpt, whatever the input's length.
inline constexpr size_t maxErrorBytes = 2048;

}  // namespace morvane::fuzz
