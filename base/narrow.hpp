// Integer conversions that the caller knows cannot lose the value: a size handed to an OS
// call that takes 32 bits, an index that a check above has shown to be in range. Should
// one ever lose, the program stops there instead of carrying a wrong size or index on.
#pragma once

#include <concepts>
#include <cstdlib>
#include <utility>

namespace morvane {

template <std::integral To, std::integral From>
constexpr To narrow(From value) noexcept {
  if (!std::in_range<To>(value)) std::abort();
  return static_cast<To>(value);
}

}  // namespace morvane
