#include "launcher/describe.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include "tests/support/russian_locale.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;
constexpr int64_t mb = 1 << 20;

struct DescribeCase {
  int64_t done;
  int64_t total;
  std::chrono::nanoseconds elapsed;
  const char* want;
  int64_t reused = 0;  // of done, copied from the disk
};

TEST(Describe, WordsTheProgressLine) {
  const DescribeCase cases[] = {
      {12 * mb, 100 * mb, 4s, "12 из 100 МБ · 3.0 МБ/с · осталось 29s"},
      // Within the first second, or before the first byte, only the sizes.
      {12 * mb, 100 * mb, 1s, "12 из 100 МБ"},
      {12 * mb, 100 * mb, 500ms, "12 из 100 МБ"},
      {0, 100 * mb, 10s, "0 из 100 МБ"},
      // A half rounds to the even neighbour, as %.0f does.
      {mb / 2, 5 * mb / 2, 0s, "0 из 2 МБ"},
      {3 * mb / 2, 7 * mb / 2, 0s, "2 из 4 МБ"},
      // 65 seconds left read 1m5s.
      {10 * mb, 75 * mb, 10s, "10 из 75 МБ · 1.0 МБ/с · осталось 1m5s"},
      // One second or less left: no remaining time.
      {10 * mb, 11 * mb, 10s, "10 из 11 МБ · 1.0 МБ/с"},
      {10 * mb, 10 * mb + mb / 10, 10s, "10 из 10 МБ · 1.0 МБ/с"},
      // Two seconds left are shown.
      {10 * mb, 12 * mb, 10s, "10 из 12 МБ · 1.0 МБ/с · осталось 2s"},
      // An over-long body can push done past total: nothing remains.
      {12 * mb, 10 * mb, 4s, "12 из 10 МБ · 3.0 МБ/с"},
      // A remaining time past what nanoseconds can count is left out.
      {1, INT64_MAX / 2, 2s, "0 из 4398046511104 МБ · 0.0 МБ/с"},
      // Bytes from the disk: what was downloaded, at what rate, and no remaining time.
      {2048 * mb, 2048 * mb, 6s, "скачано 12 из 2048 МБ, остальное уже было на диске · 2.0 МБ/с",
       2036 * mb},
      {100 * mb, 2048 * mb, 1s, "скачано 0 из 2048 МБ, остальное уже было на диске", 100 * mb},
      {100 * mb, 2048 * mb, 10s, "скачано 0 из 2048 МБ, остальное уже было на диске", 100 * mb},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe({c.done, c.total, 1, c.reused}, c.elapsed), c.want)
        << c.done << " of " << c.total;
  }
}

TEST(Describe, CompactDurationKeepsInnerZeros) {
  const std::pair<int64_t, const char*> cases[] = {{45, "45s"},      {65, "1m5s"}, {3607, "1h0m7s"},
                                                   {7200, "2h0m0s"}, {60, "1m0s"}, {2, "2s"}};
  for (const auto& [seconds, want] : cases) EXPECT_EQ(compactDuration(seconds), want);
}

// GTK switches the process to the player's locale, and a Russian one writes decimal commas.
TEST(Describe, WritesADecimalPointUnderARussianLocale) {
  std::optional<test::ScopedRussianLocale> russian(std::in_place);
  char printed[16];
  std::snprintf(printed, sizeof printed, "%.1f", 3.0);
  const std::string underRussian = describe({12 * mb, 100 * mb, 1}, 4s);
  russian.reset();

  ASSERT_STREQ(printed, "3,0") << "the locale is not in force, so the test would prove nothing";
  EXPECT_EQ(underRussian, "12 из 100 МБ · 3.0 МБ/с · осталось 29s");
}

}  // namespace
}  // namespace morvane
