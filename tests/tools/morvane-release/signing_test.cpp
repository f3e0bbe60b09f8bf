// Signed releases on the studio's side: keygen, stamp --key, publish --sign-key, sign and
// verify --key, and that what the tool signs is what openssl checks and the other way round.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "base/base64.hpp"
#include "os/os.hpp"
#include "release/trailer.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_signer.hpp"
#include "tests/tools/morvane-release/running_site.hpp"
#include "tests/tools/morvane-release/tool_fixture.hpp"
#include "tests/tools/morvane-release/tool_process.hpp"
#include "tools/morvane-release/verify_live.hpp"

namespace morvane::test {
namespace {

// openssl as a studio's build machine would run it; true when it exited with 0.
bool openssl(const std::vector<std::string>& args) {
  // A run that hits the time limit fails the test here. Its exit code alone would look like
  // openssl refusing the input.
  const ProgramRun run = runProgram("/usr/bin/openssl", args, {});
  EXPECT_FALSE(run.timedOut);
  return run.exitCode == 0;
}

class SigningTest : public SiteFixture {
 protected:
  // A new key through the tool; its public key as printed.
  std::string keygen(const std::string& name) const {
    const ToolRun run = runTool({"keygen", "--out", dir.file(name)});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The last character of the output is the line end. It is cut off so that the key can go
    // straight back in as a --key argument or into decodeBase64.
    return run.out.empty() ? "" : run.out.substr(0, run.out.size() - 1);
  }

  // Extra arguments go after the fixed ones. Each call publishes version 1.0 into the same site
  // folder, so a second call in a test replaces what the first one left. A failed publish is
  // recorded but does not stop the test.
  std::string publish(const std::vector<std::string>& extra) const {
    std::vector<std::string> args{"publish", game(),         site(),        "--version",
                                  "1.0",     "--executable", "bin/game.exe"};
    args.insert(args.end(), extra.begin(), extra.end());
    const ToolRun run = runTool(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run.out;
  }
};

TEST_F(SigningTest, KeygenWritesAPrivateKeyForItsOwnerOnlyAndNeverOverwritesOne) {
  const std::string publicKey = keygen("studio.pem");
  auto der = decodeBase64(publicKey);
  ASSERT_TRUE(der) << publicKey;
  auto usable = releaseKey(publicKey);
  ASSERT_TRUE(usable) << usable.error().message();

  struct stat st{};
  ASSERT_EQ(::stat(dir.file("studio.pem").c_str(), &st), 0);
  // The mask drops the file type bits from st_mode. What is left must be exactly read and write
  // for the owner, with nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // openssl derives the same public key from the file.
  ASSERT_TRUE(openssl({"pkey", "-in", dir.file("studio.pem"), "-pubout", "-outform", "DER", "-out",
                       dir.file("studio.der")}));
  // The key that keygen prints is thus base64 of the DER public key, byte for byte what openssl
  // writes for -pubout -outform DER.
  EXPECT_EQ(dir.read("studio.der"), *der);

  // The exit status alone would not show a file that was emptied before the refusal, so the
  // contents are compared as well.
  const std::string before = dir.read("studio.pem");
  const ToolRun again = runTool({"keygen", "--out", dir.file("studio.pem")});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
  EXPECT_EQ(dir.read("studio.pem"), before);
}

TEST_F(SigningTest, PublishSignsWhatItWritesAndOpensslAgrees) {
  put("bin/game.exe", content(1000, 'g'));
  const std::string publicKey = keygen("studio.pem");
  const std::string out = publish({"--sign-key", dir.file("studio.pem")});
  // An empty channel name means the default release, whose signature is manifest.sig. The channel
  // beta has manifest.beta.sig beside it.
  const std::string signature = tool::signatureFile(site(), "");
  EXPECT_NE(out.find("signature: " + signature), std::string::npos) << out;

  auto body = os::readFile(tool::manifestFile(site(), ""));
  auto sig = os::readFile(signature);
  ASSERT_TRUE(body && sig);
  // The result has two layers: the outer one says whether the check could be made at all, the
  // inner one whether the signature fits the body.
  auto verified = os::verifySignature(*releaseKey(publicKey), *body, *sig);
  ASSERT_TRUE(verified);
  EXPECT_TRUE(*verified);

  ASSERT_TRUE(
      openssl({"pkey", "-in", dir.file("studio.pem"), "-pubout", "-out", dir.file("studio.pub")}));
  // The signature file is handed to openssl as it lies in the site folder, so it must hold the raw
  // signature, not base64 text. The digest is SHA-256 over the whole manifest file.
  EXPECT_TRUE(openssl({"dgst", "-sha256", "-verify", dir.file("studio.pub"), "-signature",
                       signature, tool::manifestFile(site(), "")}));

  const ToolRun verify = runTool({"verify", site(), "--key", publicKey});
  EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;

  // Published again without a key: the old signature signs nothing that is served.
  publish({});
  // A signature left behind would belong to the earlier manifest, and a launcher that carries the
  // key would then refuse the new one. Publishing without a key therefore has to remove it.
  EXPECT_FALSE(dir.exists("site/api/v1/game/manifest.sig"));
  const ToolRun unsignedSite = runTool({"verify", site(), "--key", publicKey});
  EXPECT_EQ(unsignedSite.exitCode, 1);
  EXPECT_NE(unsignedSite.out.find("api/v1/game/manifest.sig: "), std::string::npos)
      << unsignedSite.out;
}

TEST_F(SigningTest, ASignatureMadeByOpensslVerifiesAndSignCanMakeItToo) {
  put("bin/game.exe", content(1000, 'g'));
  // Only beta is published, and without a key. The verify runs below name no channel, so they have
  // to find this manifest in the site folder themselves.
  publish({"--channel", "beta"});
  const std::string manifest = tool::manifestFile(site(), "beta");
  ASSERT_TRUE(openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                       dir.file("ossl.pem")}));
  ASSERT_TRUE(openssl({"pkey", "-in", dir.file("ossl.pem"), "-pubout", "-outform", "DER", "-out",
                       dir.file("ossl.der")}));
  const std::string publicKey = encodeBase64(dir.read("ossl.der"));
  // The signature is written where the tool would put it, at the manifest's path plus ".sig", so
  // verify has no way to tell who made it.
  ASSERT_TRUE(openssl(
      {"dgst", "-sha256", "-sign", dir.file("ossl.pem"), "-out", manifest + ".sig", manifest}));
  const ToolRun verified = runTool({"verify", site(), "--key", publicKey});
  EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;

  // One byte more after signing, harmless to the JSON but not to the signature.
  std::string body = *os::readFile(manifest);
  body += " ";
  ASSERT_TRUE(os::writeFile(manifest, body, 0644));
  const ToolRun changed = runTool({"verify", site(), "--key", publicKey});
  EXPECT_EQ(changed.exitCode, 1);
  EXPECT_NE(changed.out.find("manifest.beta.sig: does not verify"), std::string::npos)
      << changed.out;

  // sign puts it right with the same openssl key.
  const ToolRun signedAgain = runTool({"sign", manifest, "--sign-key", dir.file("ossl.pem")});
  ASSERT_EQ(signedAgain.exitCode, 0) << signedAgain.err;
  EXPECT_EQ(signedAgain.out, "signature: " + manifest + ".sig\n");
  const ToolRun fixed = runTool({"verify", site(), "--key", publicKey});
  EXPECT_EQ(fixed.exitCode, 0) << fixed.out << fixed.err;
}

// Four ways of giving one public key must all end in the same stamped key. Whatever is refused
// must leave no output file behind.
TEST_F(SigningTest, StampCarriesTheKeyInEveryFormAndRefusesOneThatIsNoP256Key) {
  const TestSigner signer;
  const std::string bare = dir.write("bare", content(5000, 'b'));
  // The line end is there on purpose: a key saved from keygen's output has one too, and --key-file
  // must put up with it.
  dir.write("key.b64", signer.publicKeyBase64() + "\n");
  dir.write("key.der", signer.publicKeyDer());
  dir.write("private.pem", signer.privatePem());
  ASSERT_TRUE(
      openssl({"pkey", "-in", dir.file("private.pem"), "-pubout", "-out", dir.file("key.pem")}));
  const std::vector<std::vector<std::string>> forms = {
      {"--key", signer.publicKeyBase64()},
      {"--key-file", dir.file("key.b64")},
      {"--key-file", dir.file("key.der")},
      {"--key-file", dir.file("key.pem")},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form[1]);
    // The input is bare in each round, so --replace finds no old settings to split off here.
    std::vector<std::string> args{"stamp", "--site", "https://game.example", "--replace"};
    args.insert(args.end(), form.begin(), form.end());
    args.push_back(bare);
    args.push_back(dir.file("out"));
    const ToolRun stamped = runTool(args);
    ASSERT_EQ(stamped.exitCode, 0) << stamped.err;
    const ToolRun inspected = runTool({"inspect", dir.file("out")});
    // inspect prints the key as base64 of the DER form, whether it came in as base64, DER or PEM.
    EXPECT_EQ(inspected.out, "https://game.example\nkey " + signer.publicKeyBase64() + "\n");
  }

  std::string offCurve = signer.publicKeyDer();
  // The DER form ends with the point's Y coordinate. Flipping its lowest bit leaves the length and
  // structure intact but moves the point off the curve, so only a check of the point itself can
  // catch it.
  offCurve.back() ^= 1;
  // The last entry lacks its first character, which shifts the six-bit groups after it, so the
  // text no longer gives the key's bytes.
  for (const std::string& bad :
       {std::string("bm90IGEga2V5"), encodeBase64(offCurve), signer.publicKeyBase64().substr(1)}) {
    const ToolRun refused =
        runTool({"stamp", "--site", "https://game.example", "--key", bad, bare, dir.file("bad")});
    EXPECT_EQ(refused.exitCode, 1) << bad;
    EXPECT_FALSE(dir.exists("bad")) << bad;
  }
  // This file holds the private half of the very key that was accepted above as key.pem, so it is
  // refused for what it is and not for its curve.
  const ToolRun privateKey = runTool({"stamp", "--site", "https://game.example", "--key-file",
                                      dir.file("private.pem"), bare, dir.file("bad")});
  EXPECT_EQ(privateKey.exitCode, 1) << "the private key never goes into a launcher";
  EXPECT_FALSE(dir.exists("bad"));
}

TEST_F(SigningTest, ServedLiveTheSignatureReachesTheLauncherAndVerifyChecksIt) {
  put("bin/game.exe", content(1000, 'g'));
  const std::string publicKey = keygen("studio.pem");
  publish({"--sign-key", dir.file("studio.pem")});
  publish({"--sign-key", dir.file("studio.pem"), "--channel", "beta"});
  const RunningSite running(dir, site());
  const std::string key = *releaseKey(publicKey);

  for (const std::string channel : {"", "beta"}) {
    Updater updater = updaterFor(running, dir.file("player"));
    updater.Channel = channel;
    updater.Key = key;
    auto manifest = updater.Manifest({});
    // The message after << is evaluated only when the check fails, so error() is not called on a
    // manifest that arrived.
    EXPECT_TRUE(manifest) << channel << ": " << manifest.error().message();
  }
  // The query picks the file: channel=beta must be answered with the bytes of manifest.beta.sig on
  // disk.
  auto answer = running.request("/api/v1/game/manifest.sig?channel=beta");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  // With no-cache a cache has to ask the server again before it reuses its copy. A stale signature
  // next to a newly published manifest would not verify.
  EXPECT_EQ(answer->get_header_value("Cache-Control"), "no-cache");
  EXPECT_EQ(answer->body, dir.read("site/api/v1/game/manifest.beta.sig"));

  tool::LiveVerifyOptions options;
  options.site = running.url();
  options.channels = {"", "beta"};
  options.client = trustingClient();
  options.key = key;
  // The complete site has to pass first, so that the problem reported below can only come from the
  // removed file.
  EXPECT_TRUE(tool::verifyLiveSite(options).ok());
  // The default release's signature gone: a launcher with the key would refuse it.
  ASSERT_TRUE(os::removeFile(tool::signatureFile(site(), "")));
  const tool::VerifyReport unsignedSite = tool::verifyLiveSite(options);
  // Beta still has its signature, so exactly one problem is expected. The check is an ASSERT
  // because the next line reads problems[0].
  ASSERT_EQ(unsignedSite.problems.size(), 1u);
  EXPECT_NE(unsignedSite.problems[0].find("/api/v1/game/manifest.sig: answers 404 Not Found"),
            std::string::npos)
      << unsignedSite.problems[0];
}

// Channel names become part of file names. A channel "sig" would store its manifest as
// manifest.sig, the place of the default release's signature, and "beta.sig" would land on
// manifest.beta.sig, the signature of beta.
TEST_F(SigningTest, AChannelNamedLikeASignatureIsRefused) {
  put("bin/game.exe", "x");
  for (const std::string channel : {"sig", "beta.sig"}) {
    const ToolRun run = runTool({"publish", game(), site(), "--version", "1", "--executable",
                                 "bin/game.exe", "--channel", channel});
    EXPECT_EQ(run.exitCode, 1) << channel;
  }
}

}  // namespace
}  // namespace morvane::test
