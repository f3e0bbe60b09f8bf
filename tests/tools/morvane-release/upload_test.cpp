/*
 * Publishes releases into a temporary site folder, uploads them to a second folder that plays the
 * host, and compares the two. The finished files do not show the order of the transfers, so rsync
 * runs behind a script that appends one line per call to rsync.log, and rsyncCalls reads that log
 * back. The script only appends, so counts add up over the uploads of one test. The last upload
 * goes through the command line tool instead and is judged by its exit code and output.
 */
#include "tools/morvane-release/upload.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "release/hash.hpp"
#include "tests/support/test_signer.hpp"
#include "tests/tools/morvane-release/tool_fixture.hpp"
#include "tests/tools/morvane-release/tool_process.hpp"

namespace morvane::test {
namespace {

class UploadTest : public SiteFixture {
 protected:
  // rsync behind a script that logs what each call sends (its next to last argument) and
  // takes "otherhost:PATH" for the local PATH, as if it were another machine.
  std::string loggingRsync() const {
    // The prefix is cut from every argument before rsync starts, so no other machine is contacted.
    // The line is logged first, as the source with the test folder cut off ("site/game/"), so a
    // call that fails is counted too. exec makes rsync's exit status the script's own, which the
    // failure case below needs.
    const std::string script = dir.write("rsync-logged",
                                         "#!/bin/bash\n"
                                         "args=(\"${@/#otherhost:/}\")\n"
                                         "what=${args[${#args[@]} - 2]}\n"
                                         "echo \"${what#" +
                                             dir.path() + "/}\" >>" + dir.file("rsync.log") +
                                             "\n"
                                             "exec rsync \"${args[@]}\"\n");
    (void)os::makeExecutable(script);
    return script;
  }

  tool::UploadOptions uploadOptions() const {
    // The target is a plain local path, for which upload puts the manifests in place itself. A
    // test that wants them sent by rsync puts "otherhost:" in front.
    tool::UploadOptions o;
    o.siteDir = site();
    o.target = dir.file("host");
    o.rsync = loggingRsync();
    return o;
  }

  std::vector<std::string> rsyncCalls() const {
    std::vector<std::string> calls;
    const std::string log = dir.read("rsync.log");
    // echo ends each line with a newline, so find succeeds for every start inside the log. The
    // loop depends on that, as npos + 1 would take start back to 0. An empty log gives no calls.
    for (size_t start = 0; start < log.size();) {
      const size_t end = log.find('\n', start);
      calls.push_back(log.substr(start, end - start));
      start = end + 1;
    }
    return calls;
  }
};

TEST_F(UploadTest, SendsTheContentFirstThenEachSignatureRightBeforeItsManifest) {
  TestSigner studio;
  const std::string key = dir.write("studio.pem", studio.privatePem());
  put("bin/game.exe", "the game");
  auto stable = options("1.0");
  stable.signKey = key;
  ASSERT_TRUE(tool::publish(stable).has_value());
  put("data/beta.bin", "beta only");
  // The beta is published without a signKey, so there is no manifest.beta.sig and the lists below
  // hold three names, not four.
  auto beta = options("1.1-beta");
  beta.channel = "beta";
  ASSERT_TRUE(tool::publish(beta).has_value());
  dir.write("site/game/blobs/.tmp-9-9", "a publish cut short");
  // The host already has a blob of its own (an older release): it stays. One of this
  // release that a crash of the host cut short is sent again.
  dir.write("host/game/blobs/" + sha256Hex("old"), "old");
  // Three bytes under the digest of an eight-byte file: the name matches, the content does not.
  // The comparison of host and site below fails if upload goes by names alone.
  dir.write("host/game/blobs/" + sha256Hex("the game"), "the");

  auto toOtherHost = uploadOptions();
  toOtherHost.target = "otherhost:" + dir.file("host");
  auto report = tool::upload(toOtherHost);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  const std::vector<std::string> manifests = {"api/v1/game/manifest.sig", "api/v1/game/manifest",
                                              "api/v1/game/manifest.beta"};
  EXPECT_EQ(report->manifests, manifests);
  // One call for the whole content folder, then one per file in the order of report->manifests. A
  // manifest names blobs by digest, so they have to be on the host before it is.
  const std::vector<std::string> calls = {"site/game/", "site/api/v1/game/manifest.sig",
                                          "site/api/v1/game/manifest",
                                          "site/api/v1/game/manifest.beta"};
  EXPECT_EQ(rsyncCalls(), calls);

  for (const std::string& file : std::vector<std::string>{
           "api/v1/game/manifest", "api/v1/game/manifest.sig", "api/v1/game/manifest.beta",
           "game/blobs/" + sha256Hex("the game"), "game/blobs/" + sha256Hex("beta only")}) {
    EXPECT_EQ(dir.read("host/" + file), dir.read("site/" + file)) << file;
  }
  EXPECT_EQ(dir.read("host/game/blobs/" + sha256Hex("old")), "old");
  // The leftover lies inside the folder that is sent, so upload has to leave it out explicitly.
  EXPECT_FALSE(dir.exists("host/game/blobs/.tmp-9-9"));
  EXPECT_FALSE(dir.exists("host/.morvane"));

  // Again, to the same folder as a local one: nothing removed. The signature and its
  // manifest are renamed into place one right after the other.
  dir.write("site/api/v1/game/manifest.beta", dir.read("site/api/v1/game/manifest.beta"));
  ASSERT_TRUE(tool::upload(uploadOptions()).has_value());
  // For a local target only the content goes through rsync, so the log grows from 4 lines to 5.
  EXPECT_EQ(rsyncCalls().size(), calls.size() + 1) << "the manifests are not sent by rsync";
  EXPECT_EQ(dir.read("host/game/blobs/" + sha256Hex("old")), "old");
  EXPECT_EQ(dir.read("host/api/v1/game/manifest.sig"), dir.read("site/api/v1/game/manifest.sig"));
  auto names = *os::listDir(dir.file("host/api/v1/game"));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"manifest", "manifest.beta", "manifest.sig"}))
      << "no staged file is left behind";
}

TEST_F(UploadTest, RefusesASiteThatWouldShowPlayersAReleaseTheyCannotInstall) {
  EXPECT_FALSE(tool::upload(uploadOptions()).has_value()) << "nothing published";
  put("bin/game.exe", "the game");
  ASSERT_TRUE(tool::publish(options()).has_value());
  // The manifest still names this digest, so the site is incomplete although the manifest itself
  // is well formed.
  ASSERT_TRUE(os::removeFile(tool::blobFile(site(), sha256Hex("the game"))));
  auto refused = tool::upload(uploadOptions());
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message().find("which the site folder does not hold"),
            std::string::npos)
      << refused.error().message();
  EXPECT_FALSE(dir.exists("host")) << "nothing was sent";

  // New bytes give a new digest and a new blob, so 1.1 is complete although the removed blob is
  // still gone. The next failure can then come only from the target.
  put("bin/game.exe", "the game again");
  ASSERT_TRUE(tool::publish(options("1.1")).has_value());
  auto unreachable = uploadOptions();
  // dir.write returns the path of the file, so the target lies below a regular file, where no
  // folder can be made and rsync has to fail.
  unreachable.target = dir.write("a-file", "not a folder") + "/host";
  auto failed = tool::upload(unreachable);
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().message().find("ended with exit status"), std::string::npos)
      << failed.error().message();
  // The one line is the content step of the failed upload. As the log is never cleared, it also
  // shows that the two refused uploads above did not reach rsync.
  EXPECT_EQ(rsyncCalls().size(), 1u) << "no manifest after a failed step";

  const ToolRun run = runTool({"upload", site(), dir.file("host")});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out,
            "sent api/v1/game/manifest\nuploaded " + site() + " to " + dir.file("host") + "\n");
  EXPECT_EQ(dir.read("host/game/blobs/" + sha256Hex("the game again")), "the game again");
}

}  // namespace
}  // namespace morvane::test
