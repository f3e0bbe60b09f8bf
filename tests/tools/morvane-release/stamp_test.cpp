/*
 * Runs stamp and inspect as separate processes on a made-up build, then checks the result from
 * several sides: exit status and messages, what inspect prints, and SplitConfig called by the test
 * itself on the written bytes. The last ties what the tool writes to the code that takes it apart
 * again. Refusals are checked for a missing output file as well as for their status. Every test
 * has its own temporary folder, so the tests do not depend on each other's order.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "base/quote.hpp"
#include "os/os.hpp"
#include "release/trailer.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/tools/morvane-release/tool_fixture.hpp"
#include "tests/tools/morvane-release/tool_process.hpp"

namespace morvane::test {
namespace {

class StampTest : public testing::Test {
 protected:
  // Writes the file anew on every call and returns its path, so a test that has changed "bare"
  // gets the plain build back by calling this again.
  std::string bare() const { return dir.write("bare", build); }

  const std::string build = content(30000, 'b');
  TempDir dir;
};

TEST_F(StampTest, StampThenInspectGivesTheSiteBack) {
  const std::string out = dir.file("out/MorvaneLauncher.exe");
  ASSERT_TRUE(os::makeDirs(dir.file("out")));

  // The "&" must come through unescaped in what inspect prints and in the split settings. The
  // second address shows that plain http is accepted for this machine.
  for (const std::string address : {"https://game.example/eu&west", "http://127.0.0.1:8080"}) {
    SCOPED_TRACE(address);
    const ToolRun stamped = runTool({"stamp", "--site", address, bare(), out});
    ASSERT_EQ(stamped.exitCode, 0) << stamped.err;
    EXPECT_EQ(stamped.out, "stamped " + out + " with " + address + "\n");

    const ToolRun inspected = runTool({"inspect", out});
    EXPECT_EQ(inspected.exitCode, 0) << inspected.err;
    EXPECT_EQ(inspected.out, address + "\n");

    // The bare build comes back unchanged from the launcher's own split, and the file
    // can be run.
    const std::string file = dir.read("out/MorvaneLauncher.exe");
    auto split = SplitConfig(file);
    ASSERT_TRUE(split.has_value()) << split.error().message();
    EXPECT_EQ(split->exe, build);
    EXPECT_EQ(split->config.Site, address);
    struct stat st{};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IXUSR, 0u);
    // The next round then has to create the file itself, run permission included, and cannot
    // inherit the mode of this one.
    std::remove(out.c_str());
  }
}

TEST_F(StampTest, StampedInputIsRefusedUnlessReplaceSplitsItOffFirst) {
  const std::string once = dir.file("once");
  ASSERT_EQ(runTool({"stamp", "--site", "https://old.example", bare(), once}).exitCode, 0);

  const ToolRun refused =
      runTool({"stamp", "--site", "https://new.example", once, dir.file("twice")});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("morvane-release: \"" + once +
                             "\" is already stamped with the site \"https://old.example\"; "
                             "give --replace to stamp it anew"),
            std::string::npos)
      << refused.err;
  EXPECT_FALSE(dir.exists("twice"));

  // The same input and output as in the refused run, so --replace alone makes the difference.
  const ToolRun replaced =
      runTool({"stamp", "--replace", "--site", "https://new.example", once, dir.file("twice")});
  ASSERT_EQ(replaced.exitCode, 0) << replaced.err;
  // SplitConfig hands back views of its input: the bytes must outlive them.
  const std::string twice = dir.read("twice");
  auto split = SplitConfig(twice);
  ASSERT_TRUE(split.has_value());
  EXPECT_EQ(split->exe, build);  // one trailer, not two nested ones
  EXPECT_EQ(split->config.Site, "https://new.example");

  // --replace on a bare build simply stamps it.
  ASSERT_EQ(runTool({"stamp", "--replace", "--site", "https://x.example", bare(), once}).exitCode,
            0);
  const std::string restamped = dir.read("once");
  EXPECT_EQ(SplitConfig(restamped)->exe, build);
}

TEST_F(StampTest, StampingInPlaceReplacesTheFileWhole) {
  // The path is kept in a variable because another bare() call would write the unstamped build
  // over the result.
  const std::string file = bare();
  // Input and output are one path, so the tool must have read the whole build before the file is
  // replaced.
  ASSERT_EQ(runTool({"stamp", "--site", "https://game.example", file, file}).exitCode, 0);
  const std::string stamped = dir.read("bare");
  auto split = SplitConfig(stamped);
  ASSERT_TRUE(split.has_value());
  EXPECT_EQ(split->exe, build);
  auto names = os::listDir(dir.path());
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, std::vector<std::string>{"bare"});  // no temporary file left over
}

TEST_F(StampTest, RefusedSiteAddressesLeaveNoOutput) {
  struct Case {
    std::string site;
    std::string message;
  };
  // Each address breaks one rule: http to another host, a slash at the end, a query. The expected
  // texts are fragments, so the rest of each message may change freely.
  for (const Case& c : {Case{"http://game.example", "http is only for trials on this machine"},
                        Case{"https://game.example/", "must not end with \"/\""},
                        Case{"https://game.example?beta", "no query"}}) {
    SCOPED_TRACE(c.site);
    const ToolRun run = runTool({"stamp", "--site", c.site, bare(), dir.file("out")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(dir.exists("out"));
  }
}

TEST_F(StampTest, ATesterLauncherCarriesItsChannel) {
  const std::string out = dir.file("tester");
  const ToolRun stamped =
      runTool({"stamp", "--site", "https://game.example", "--channel", "beta", bare(), out});
  ASSERT_EQ(stamped.exitCode, 0) << stamped.err;
  EXPECT_EQ(stamped.out, "stamped " + out + " with https://game.example, channel beta\n");
  const ToolRun inspected = runTool({"inspect", out});
  EXPECT_EQ(inspected.out, "https://game.example\nchannel beta\n");
  // The bytes read here live until the end of the statement, long enough for the comparison.
  // Keeping the split result for later would need a named string.
  EXPECT_EQ(SplitConfig(dir.read("tester"))->config.Channel, "beta");

  // "sig" and "x.sig" would clash with the names of signature files, while "/" and "?" have a
  // meaning of their own in paths and addresses.
  for (const std::string refused : {"be/ta", "sig", "x.sig", "beta?x=1"}) {
    const ToolRun run = runTool({"stamp", "--site", "https://game.example", "--channel", refused,
                                 bare(), dir.file("refused")});
    EXPECT_EQ(run.exitCode, 1) << refused;
    EXPECT_FALSE(dir.exists("refused")) << refused;
  }
}

TEST_F(StampTest, InspectReportsTheSplitError) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string message;
  };
  // The file ends in the trailer's mark but has no usable settings before it. It must therefore be
  // reported as damaged and not as a bare build, which has no mark at all.
  std::string damaged = build + "{}";
  damaged += std::string("\xff\xff\xff\xff\xff\xff\xff\xff", 8) + "MORVANE1";
  for (const Case& c :
       {Case{"bare", build, " is a bare launcher build: no site is stamped on it"},
        Case{"damaged", damaged, " ends in damaged site settings; stamp the bare build again"}}) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.write(c.name, c.bytes);
    const ToolRun run = runTool({"inspect", file});
    EXPECT_EQ(run.exitCode, 1);
    // Errors go to standard error only, so a script that captures the site address gets nothing
    // instead of a message.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "morvane-release: " + morvane::quoted(file) + c.message + "\n");
  }
  // A file that cannot be read is reported with the system's own error text, apart from the two
  // split errors above.
  const ToolRun missing = runTool({"inspect", dir.file("none")});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("No such file or directory"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace morvane::test
