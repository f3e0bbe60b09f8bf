/*
 * Checks verifySite on a site that publish has just written, on the same site damaged in several
 * ways, and on a folder that does not exist. SetUp publishes four files before each test, and the
 * damage is then done straight on disk, past the publishing tool. Each test looks at both the
 * returned report and the verify command, whose exit code has to agree with it.
 */
#include "tools/morvane-release/verify.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "release/hash.hpp"
#include "release/messages.hpp"
#include "tests/tools/morvane-release/tool_fixture.hpp"
#include "tests/tools/morvane-release/tool_process.hpp"

namespace morvane::test {
namespace {

using tool::verifySite;

class VerifyTest : public SiteFixture {
 protected:
  void SetUp() override {
    // Four different contents, so four blobs, each with a digest of its own.
    put("bin/game.exe", content(4000, 'g'));
    put("data/a.bin", content(3 << 20, 'a'));
    put("data/b.bin", content(1000, 'b'));
    put("data/c.bin", content(1000, 'c'));
    auto report = tool::publish(options());
    // A fatal failure here makes gtest skip the test body, so the tests can count on a published
    // site.
    ASSERT_TRUE(report.has_value()) << report.error().message();
  }

  // Gives the digest under which the blob is stored, or an empty string for a path the manifest
  // does not list.
  std::string digestOf(const std::string& path) const {
    for (const auto& file : readManifest().Files) {
      if (file.Path == path) return file.SHA256;
    }
    return {};
  }

  // Looks for a part of a line, so it does not notice extra lines; the total count in the test
  // below does.
  static bool hasLine(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(part) != std::string::npos;
    });
  }
};

TEST_F(VerifyTest, PublishedSiteIsConsistent) {
  const auto report = verifySite(site());
  EXPECT_TRUE(report.ok()) << testing::PrintToString(report.problems);
  EXPECT_EQ(report.manifests, 1);
  EXPECT_EQ(report.blobs, 4);

  const ToolRun run = runTool({"verify", site()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "ok: 1 manifest, 4 blobs checked\n");
}

TEST_F(VerifyTest, ListsEveryProblemAndFails) {
  const std::string a = digestOf("data/a.bin");
  const std::string b = digestOf("data/b.bin");
  const std::string c = digestOf("data/c.bin");
  // One kind of damage per blob: a is gone, b shrinks from 1000 bytes to 5, and c keeps its 1000
  // bytes with other content, which a size check passes and only hashing finds.
  ASSERT_TRUE(os::removeFile(tool::blobFile(site(), a)));
  ASSERT_TRUE(os::writeFile(tool::blobFile(site(), b), "short", 0644));
  ASSERT_TRUE(os::writeFile(tool::blobFile(site(), c), content(1000, 'x'), 0644));
  // Valid JSON, but "files" is a number instead of a list.
  dir.write("site/api/v1/game/manifest.broken", "{\"files\": 7}");
  const std::string upper(64, 'A');
  // Breaks several rules at once: a path that climbs out of its folder, a digest in capital
  // letters, and an executable missing from the list. Its first entry also gives b's digest the
  // size 1, against 1000 in the published manifest.
  dir.write("site/api/v1/game/manifest.odd", R"({"version":"x","executable":"game.exe","files":[)"
                                             R"({"path":"../evil","size":1,"sha256":")" +
                                                 b +
                                                 R"("},)"
                                                 R"({"path":"ok.bin","size":1,"sha256":")" +
                                                 upper + R"("}]})");

  const auto report = verifySite(site());
  const auto& lines = report.problems;
  // The manifest that does not decode is counted as well.
  EXPECT_EQ(report.manifests, 3);
  EXPECT_TRUE(hasLine(lines, "blob " + a + " (api/v1/game/manifest: file \"data/a.bin\"): missing"))
      << testing::PrintToString(lines);
  EXPECT_TRUE(hasLine(lines, "blob " + b +
                                 " (api/v1/game/manifest: file \"data/b.bin\"): 5 bytes, "
                                 "the manifest says 1000"));
  EXPECT_TRUE(hasLine(lines, "blob " + c +
                                 " (api/v1/game/manifest: file \"data/c.bin\"): its "
                                 "bytes have the digest " +
                                 sha256Hex(content(1000, 'x'))));
  EXPECT_TRUE(hasLine(lines, "api/v1/game/manifest.broken: does not decode"));
  // Every way the release rule is broken, as the launcher would say it.
  const std::string refused = "api/v1/game/manifest.odd: the launcher refuses it: ";
  EXPECT_TRUE(hasLine(lines, refused + release_messages::strangeFile("../evil").text));
  // The path is ordinary here; the capital letters of the digest are refused, with the same
  // message as a strange path.
  EXPECT_TRUE(hasLine(lines, refused + release_messages::strangeFile("ok.bin").text));
  EXPECT_TRUE(hasLine(lines, refused + release_messages::noExecutable("game.exe").text));
  EXPECT_TRUE(hasLine(lines, "api/v1/game/manifest.odd: file \"../evil\": blob " + b +
                                 " has the size 1 here and 1000 in api/v1/game/manifest: file "
                                 "\"data/b.bin\""));
  // The published manifest's own program, "bin/game.exe", is among its files.
  EXPECT_FALSE(hasLine(lines, "api/v1/game/manifest: the launcher refuses it"));
  // Three damaged blobs, one manifest that does not decode, three refusals and one size conflict
  // make 8, so no finding hides a later one.
  EXPECT_EQ(lines.size(), 8u) << testing::PrintToString(lines);

  const ToolRun run = runTool({"verify", site()});
  EXPECT_EQ(run.exitCode, 1);
  // The problems go to standard output, worded as in the report, and their count to standard
  // error.
  for (const auto& line : lines) EXPECT_NE(run.out.find(line + "\n"), std::string::npos) << line;
  EXPECT_NE(run.err.find("8 problems"), std::string::npos) << run.err;
}

TEST_F(VerifyTest, EmptySiteHasNothingPublished) {
  // Nothing creates this folder. It counts as a problem, so a mistyped path does not pass as a
  // consistent site.
  const auto report = verifySite(dir.file("elsewhere"));
  ASSERT_EQ(report.problems.size(), 1u);
  EXPECT_NE(report.problems[0].find("nothing is published"), std::string::npos);
  EXPECT_EQ(runTool({"verify", dir.file("elsewhere")}).exitCode, 1);
}

}  // namespace
}  // namespace morvane::test
