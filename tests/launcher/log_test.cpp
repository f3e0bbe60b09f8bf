// The log: local date and time in front of every line, lines whole even when tasks race,
// standard error whenever the file is not open.
#include "launcher/log.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/file_attributes.hpp"
#include "tests/support/temp_dir.hpp"

namespace morvane {
namespace {

using namespace std::chrono;
using test::TempDir;

// Built from sys_days plus plain durations, so the instant is UTC and doesn't depend on the time
// zone of the machine that runs the tests.
os::TimePoint at(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0) {
  const sys_days date = year_month_day(year(y), month(mo), day(d));
  return os::TimePoint(date + hours(h) + minutes(mi) + seconds(s) + milliseconds(ms));
}

// The offset is passed in seconds, and the date must carry with it: 22:30 on 31 December 2026 plus
// 3 * 3600 gives 01:30 on 1 January 2027. One second after 23:59:59 on 28 February 2024 falls on
// the leap day. The expected text keeps the space that parts the stamp from the message.
TEST(LogTimestamp, IsTheLocalDateAndTime) {
  const struct {
    os::TimePoint t;
    int offset;
    const char* expected;
  } cases[] = {
      {at(2026, 3, 1, 14, 5, 9), 0, "2026/03/01 14:05:09 "},
      {at(2026, 3, 1, 14, 5, 9, 999), 0, "2026/03/01 14:05:09 "},  // never rounded up
      {at(2026, 12, 31, 22, 30, 0), 3 * 3600, "2027/01/01 01:30:00 "},
      {at(2026, 1, 1, 2, 0, 0), -5 * 3600, "2025/12/31 21:00:00 "},
      {at(2024, 2, 28, 23, 59, 59), 1, "2024/02/29 00:00:00 "},
      {at(2026, 7, 4, 0, 0, 0), 5 * 3600 + 45 * 60, "2026/07/04 05:45:00 "},
  };
  for (const auto& c : cases) EXPECT_EQ(logTimestamp(c.t, c.offset), c.expected);
}

// std::getline drops the line end and adds no empty element after a final one, so "a\n" counts as
// one line, while a blank line in the middle still counts.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Used with regex_match, so the whole line must fit; group 1 is the text after the stamp.
const std::regex stamped(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*))");

TEST(Log, AppendsStampedLinesToTheFile) {
  TempDir dir;
  dir.write("launcher.log", "earlier line\n");
  {
    const test::ScopedUmask mask(022);
    ASSERT_TRUE(openLog(dir.file("launcher.log")));
  }
  logLine("launcher abc1234, site https://example.org, link given false");
  // This text brings its own line end. The count of three lines below holds only if logLine adds
  // no second one.
  logLine("ends in its own line end\n");
  closeLog();

  const auto lines = linesOf(dir.read("launcher.log"));
  ASSERT_EQ(lines.size(), 3u) << dir.read("launcher.log");
  EXPECT_EQ(lines[0], "earlier line");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[1], m, stamped)) << lines[1];
  EXPECT_EQ(m[1], "launcher abc1234, site https://example.org, link given false");
  ASSERT_TRUE(std::regex_match(lines[2], m, stamped)) << lines[2];
  EXPECT_EQ(m[1], "ends in its own line end");
}

// Texts of the site's reach the log (a version, a server's reply): whatever control
// characters they hold, each event stays one line and forges no other.
TEST(Log, ControlCharactersOfALineAreEscapedAndForgeNoLine) {
  TempDir dir;
  ASSERT_TRUE(openLog(dir.file("launcher.log")));
  // Left raw, the part after the line break would pass as a stamped entry of its own; the count of
  // two lines catches that.
  logLine("installed 1.0\n2026/01/01 00:00:00 launcher evil, site x: 3 files");
  // Carriage return, escape and U+2028 must come out as visible text, while quotes and the single
  // backslash pass unchanged.
  logLine("record of 2\r\x1b[2J\u2028\"quoted\" back\\slash mended");
  closeLog();

  const auto lines = linesOf(dir.read("launcher.log"));
  ASSERT_EQ(lines.size(), 2u) << dir.read("launcher.log");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, stamped)) << lines[0];
  EXPECT_EQ(m[1], "installed 1.0\\n2026/01/01 00:00:00 launcher evil, site x: 3 files");
  ASSERT_TRUE(std::regex_match(lines[1], m, stamped)) << lines[1];
  EXPECT_EQ(m[1], "record of 2\\r\\x1b[2J\\u2028\"quoted\" back\\slash mended");
}

TEST(Log, ANewFileGetsMode0644) {
  TempDir dir;
  {
    // With a mask of 0 the file shows exactly the mode that was asked for. Under 022 a request for
    // 0666 would also end as 0644 and hide the difference.
    const test::ScopedUmask mask(0);
    ASSERT_TRUE(openLog(dir.file("launcher.log")));
  }
  closeLog();
  const auto mode = test::permissionBits(dir.file("launcher.log"));
  if (!mode) GTEST_SKIP() << "Windows files have no permission bits";
  EXPECT_EQ(*mode & 0777, 0644u);
}

TEST(Log, LinesOfRacingTasksStayWhole) {
  TempDir dir;
  ASSERT_TRUE(openLog(dir.file("launcher.log")));
  constexpr int tasks = 8;
  constexpr int perTask = 300;
  {
    // The block ends before closeLog, and each jthread joins as the vector is destroyed. So all 8
    // * 300 = 2400 lines are written while the file is still open.
    std::vector<std::jthread> threads;
    for (int t = 0; t < tasks; ++t) {
      threads.emplace_back([t] {
        // One letter per task, 'a' to 'h', so a line holding two different letters shows that two
        // writes were mixed.
        const std::string body(200, static_cast<char>('a' + t));
        for (int i = 0; i < perTask; ++i) logLine(body);
      });
    }
  }
  closeLog();
  const auto lines = linesOf(dir.read("launcher.log"));
  ASSERT_EQ(lines.size(), static_cast<size_t>(tasks * perTask));
  for (const auto& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, stamped)) << line;
    const std::string body = m[1];
    ASSERT_EQ(body.size(), 200u);
    EXPECT_EQ(body.find_first_not_of(body[0]), std::string::npos) << "mixed: " << body;
  }
}

TEST(Log, GoesToStandardErrorWithoutItsFile) {
  TempDir dir;
  // Writing a file inside it turns launcher.log into a folder, which can't be opened for writing
  // whatever rights the user has.
  dir.write("launcher.log/inside", "a folder where the log should be");
  ::testing::internal::CaptureStderr();
  const auto opened = openLog(dir.file("launcher.log"));
  logLine("before any file");
  // The capture is ended before the first ASSERT, since an early return would leave it running
  // into the next CaptureStderr.
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(opened);
  std::smatch m;
  // The pattern must match everything captured, so the failed openLog may not print anything of
  // its own.
  ASSERT_TRUE(std::regex_match(
      err, m, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} before any file\n)")))
      << err;

  // A failed open doesn't block a later one. Once closed, the new file must stay empty and the
  // next line goes to standard error.
  ASSERT_TRUE(openLog(dir.file("other.log")));
  closeLog();
  ::testing::internal::CaptureStderr();
  logLine("after closing");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("after closing\n"), std::string::npos);
  EXPECT_EQ(dir.read("other.log"), "");
}

}  // namespace
}  // namespace morvane
