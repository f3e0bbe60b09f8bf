/*
 * Checks that narrow returns a value unchanged when the target type can hold it, and ends the
 * process when it cannot.
 */
#include "base/narrow.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace morvane {
namespace {

TEST(Narrow, KeepsEveryValueTheTargetHolds) {
  EXPECT_EQ(narrow<uint32_t>(size_t{0xFFFF'FFFF}), 0xFFFF'FFFFu);
  EXPECT_EQ(narrow<size_t>(int64_t{0}), 0u);
  EXPECT_EQ(narrow<int>(uint64_t{0x7FFF'FFFF}), 0x7FFF'FFFF);
  EXPECT_EQ(narrow<int8_t>(-128), -128);
}

TEST(NarrowDeathTest, StopsWhereAValueWouldChange) {
  // A plain cast to uint32_t would turn these into 0xFFFFFFFF, 0 and 0.
  const int64_t lost[] = {-1, int64_t{1} << 32, std::numeric_limits<int64_t>::min()};
  for (const int64_t value : lost) {
    EXPECT_DEATH(narrow<uint32_t>(value), "") << value;
  }
  // One past the largest 32-bit int.
  EXPECT_DEATH(narrow<int>(size_t{0x8000'0000}), "");
  EXPECT_DEATH(narrow<size_t>(-1), "");
}

}  // namespace
}  // namespace morvane
