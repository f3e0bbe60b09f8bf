/*
 * Runs the publishing tool as a separate process and judges it by its exit code and its two output
 * streams. The cases fix the meaning of the codes: 0 for success, 1 when the work itself fails, 2
 * when the command line is wrong. The publish test works on a fixture site and also reads the
 * manifest back, to see that a failed run leaves the earlier release in place.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/tools/morvane-release/tool_fixture.hpp"
#include "tests/tools/morvane-release/tool_process.hpp"

namespace morvane::test {
namespace {

TEST(CliTest, VersionAndHelpForEverySubcommand) {
  const ToolRun version = runTool({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_TRUE(version.out.starts_with("morvane-release ")) << version.out;

  for (const std::string command : {"publish", "stamp", "inspect", "verify", "serve"}) {
    const ToolRun help = runTool({command, "--help"});
    EXPECT_EQ(help.exitCode, 0) << command;
    EXPECT_NE(help.out.find("Usage:"), std::string::npos) << command << help.out;
  }
  const ToolRun top = runTool({"--help"});
  EXPECT_EQ(top.exitCode, 0);
  for (const std::string command : {"publish", "stamp", "inspect", "verify", "serve"}) {
    EXPECT_NE(top.out.find(command), std::string::npos) << command;
  }
}

TEST(CliTest, UsageErrorsExitWithTwo) {
  // In turn: no subcommand, one that does not exist, a publish without --executable, and an
  // inspect without its operand.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"unknown"}, {"publish", "game", "site", "--version", "1"}, {"inspect"}}) {
    const ToolRun run = runTool(args);
    EXPECT_EQ(run.exitCode, 2) << testing::PrintToString(args) << run.err;
    EXPECT_FALSE(run.err.empty());
  }
}

class PublishCommandTest : public SiteFixture {};

TEST_F(PublishCommandTest, ReportsWhatItPublishedAndFailsWithTheReason) {
  put("game.exe", "game");
  put("data/pack.bin", content(100000, 'p'));
  const ToolRun run =
      runTool({"publish", game(), site(), "--version", "3.0", "--executable", "game.exe"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The whole text is compared: 4 bytes of "game" and 100000 of pack.bin make 100004, and as the
  // contents differ, two files give two blobs.
  EXPECT_EQ(run.out,
            "published 3.0: 2 files, 100004 bytes; 2 new blobs (100004 bytes written)\n"
            "manifest: " +
                site() + "/api/v1/game/manifest\n");
  EXPECT_EQ(run.err, "");  // no progress line when standard error is no terminal
  EXPECT_EQ(readManifest().Version, "3.0");

  // The arguments are well formed but the file lies at game.exe, not bin/game.exe, so this is a
  // failure with code 1 and not a usage error.
  const ToolRun missing =
      runTool({"publish", game(), site(), "--version", "3.1", "--executable", "bin/game.exe"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_TRUE(
      missing.err.starts_with("morvane-release: the executable \"bin/game.exe\" is not a "
                              "file of the game folder"))
      << missing.err;
  EXPECT_EQ(readManifest().Version, "3.0");
}

}  // namespace
}  // namespace morvane::test
