// A manifest or signature put in place is dated past the second of the one it replaces,
// since a revalidating edge tells two files of one length apart by that second alone.
#include "tools/morvane-release/validator_time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "tests/support/temp_dir.hpp"

namespace morvane::test {
namespace {

using namespace std::chrono_literals;
using tool::dateAfter;
using tool::modTimeOf;

TEST(ValidatorTimeTest, ANewFileIsDatedPastTheSecondOfTheOneItReplaces) {
  const os::TimePoint written(std::chrono::sys_days(std::chrono::year(2027) / 1 / 2) + 10h + 250ms);
  struct Case {
    const char* name;
    std::optional<os::TimePoint> replaced;
    os::TimePoint dated;
  };
  const Case cases[] = {
      {"nothing replaced", std::nullopt, written},
      {"replaced one from seconds before", written - 3s, written},
      {"replaced one from the same second", written - 200ms, written - 250ms + 1s},
      {"replaced one dated ahead already", written + 2s, written - 250ms + 3s},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write("manifest", "the same length");
    ASSERT_TRUE(os::setModTime(path, written));
    ASSERT_EQ(modTimeOf(path), written);
    ASSERT_TRUE(dateAfter(path, c.replaced));
    EXPECT_EQ(modTimeOf(path), c.dated);
  }
  EXPECT_EQ(modTimeOf(dir.file("missing")), std::nullopt);
  EXPECT_FALSE(dateAfter(dir.file("missing"), written));
}

}  // namespace
}  // namespace morvane::test
