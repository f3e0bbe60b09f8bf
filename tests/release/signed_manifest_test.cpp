// Signed releases on the library's side: the key in the trailer, the signature check of the
// OS layer, and the manifest fetch of a launcher with a key against a real HTTPS site:
// what it asks for, what it refuses and when it looks twice.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "json/json.hpp"
#include "os/os.hpp"
#include "release/messages.hpp"
#include "release/trailer.hpp"
#include "release/updater.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_ca.hpp"
#include "tests/support/test_signer.hpp"

namespace morvane {
namespace {

using test::HttpsServer;
using test::TestSigner;
namespace respond = test::respond;

// Handlers are registered under the bare path; a request with a query such as ?channel=beta still
// reaches the same one.
constexpr const char* manifestPath = "/api/v1/game/manifest";
constexpr const char* signaturePath = "/api/v1/game/manifest.sig";

// Without a channel the manifest has no "channel" member at all, as one signed before
// manifests named their channel.
std::string manifestBody(const std::string& publishedAt = "2026-03-01T10:00:00Z",
                         const std::optional<std::string>& channel = std::nullopt) {
  // Equal arguments give equal bytes, which the tests rely on when they call this once for the
  // body and once for the signature. Both values go in unescaped, so they must be text that JSON
  // takes as it is. An empty channel writes "channel":"", which is not the same text as no channel
  // member.
  return R"({"version":"1.2","publishedAt":")" + publishedAt + "\"," +
         (channel ? R"("channel":")" + *channel + "\"," : std::string()) +
         R"("executable":"game.exe","files":[{"path":"game.exe","size":3,"sha256":")" +
         std::string(64, 'a') + R"("}]})";
}

TEST(Base64Test, OnlyTheCanonicalPaddedFormDecodes) {
  for (const std::string bytes : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    EXPECT_EQ(decodeBase64(encodeBase64(bytes)), bytes);
  }
  EXPECT_EQ(encodeBase64("foobar"), "Zm9vYmFy");
  EXPECT_EQ(encodeBase64("fo"), "Zm8=");
  EXPECT_EQ(encodeBase64(std::string("\xfb\xff", 2)), "+/8=");
  for (const std::string bad :
       {"Zm8", "Zm8==", "Zm=8", "Zm9=", "Zg==Zg==", "Zm 9v", "Zm9v\n", "Zm-_", "=", "===="}) {
    EXPECT_FALSE(decodeBase64(bad)) << bad;
  }
}

TEST(VerifySignatureTest, AcceptsOnlyTheSignersSignatureOverTheExactBytes) {
  const TestSigner signer;
  const TestSigner other;
  const std::string data = manifestBody();
  const std::string signature = signer.sign(data);
  std::string flipped = data;
  // Turns the colon after "version" into a semicolon: the check is about bytes, whether or not
  // they are still JSON.
  flipped[10] ^= 1;
  // A non-minimal encoding of the same numbers: the sequence's length grows by one and r
  // gets a superfluous leading zero. Strict DER refuses it on every system.
  std::string padded = signature;
  // Byte 1 is the length of the sequence, byte 3 the length of r, and r starts at byte 4.
  // Inserting at 4 leaves both length bytes in place, so each can then grow by one. A P-256
  // signature stays far below 128 bytes, so one byte still holds the length.
  padded.insert(4, 1, '\0');
  padded[3] = static_cast<char>(padded[3] + 1);
  padded[1] = static_cast<char>(padded[1] + 1);
  struct Case {
    const char* name;
    std::string key, data, signature;
    bool verified;
  };
  const Case cases[] = {
      {"good", signer.publicKeyDer(), data, signature, true},
      {"one flipped byte", signer.publicKeyDer(), flipped, signature, false},
      {"another key", other.publicKeyDer(), data, signature, false},
      {"signed by another key", signer.publicKeyDer(), data, other.sign(data), false},
      {"cut short", signer.publicKeyDer(), data, signature.substr(0, signature.size() - 1), false},
      {"trailing byte", signer.publicKeyDer(), data, signature + '\0', false},
      {"not DER", signer.publicKeyDer(), data, padded, false},
      {"empty", signer.publicKeyDer(), data, "", false},
  };
  for (const auto& c : cases) {
    auto verified = os::verifySignature(c.key, c.data, c.signature);
    // Two answers are kept apart: the outer result fails when the check cannot be made, as with a
    // bad key, while a signature that does not fit is a successful check with the value false.
    ASSERT_TRUE(verified) << c.name << ": " << verified.error().message();
    EXPECT_EQ(*verified, c.verified) << c.name;
  }
}

TEST(VerifySignatureTest, AKeyThatIsNoP256PublicKeyIsAnError) {
  const TestSigner signer;
  std::string offCurve = signer.publicKeyDer();
  offCurve.back() ^= 1;  // Y no longer matches X
  const std::string cases[] = {
      "", "not a key", signer.publicKeyDer().substr(0, 60), offCurve, signer.publicKeyDer() + '\0',
  };
  for (const auto& key : cases) {
    auto verified = os::verifySignature(key, "data", signer.sign("data"));
    ASSERT_FALSE(verified) << key.size();
    EXPECT_TRUE(is(verified.error(), errc::bad_key));
  }
}

TEST(TrailerKeyTest, TheKeyTravelsBesideTheSiteAndAKeylessTrailerIsUnchanged) {
  const TestSigner signer;
  const LauncherConfig keyed{"https://game.example.com", signer.publicKeyBase64()};
  auto file = AppendConfig("EXE", keyed);
  ASSERT_TRUE(file);
  EXPECT_NE(file->find(R"({"site":"https://game.example.com","key":")"), std::string::npos);
  auto split = SplitConfig(*file);
  ASSERT_TRUE(split) << split.error().message();
  EXPECT_EQ(split->exe, "EXE");
  EXPECT_EQ(split->config, keyed);

  auto keyless = AppendConfig("EXE", LauncherConfig{"https://game.example.com"});
  ASSERT_TRUE(keyless);
  // The 19 bytes taken off are the 3 of "EXE" in front and 16 at the end: an 8-byte length and the
  // 8-byte mark MORVANE1.
  EXPECT_EQ(keyless->substr(3, keyless->size() - 19), R"({"site":"https://game.example.com"})");
}

TEST(TrailerKeyTest, AKeyThatIsNoP256PublicKeyDamagesTheSettings) {
  const TestSigner signer;
  std::string offCurve = signer.publicKeyDer();
  offCurve.back() ^= 1;
  // Dropping four characters of Base64 removes exactly three bytes, so the second text still
  // decodes but no longer starts as a key does.
  const std::string keys[] = {"not base64!", signer.publicKeyBase64().substr(4),
                              encodeBase64(offCurve), encodeBase64("short")};
  for (const auto& key : keys) {
    // Writing takes the key as it comes; it is the reading in SplitConfig that refuses it, so a
    // damaged key shows up only there.
    auto file = AppendConfig("EXE", LauncherConfig{"https://s", key});
    ASSERT_TRUE(file);
    auto split = SplitConfig(*file);
    ASSERT_FALSE(split) << key;
    EXPECT_TRUE(is(split.error(), errc::damaged_trailer)) << key;
  }
  // A key of another kind than text is the reader's error, as for the site.
  std::string text = R"({"site":"https://s","key":7})";
  std::string file = "EXE" + text;
  // The length goes lowest byte first: 28 characters give 1C followed by seven zero bytes.
  for (int i = 0; i < 8; ++i) file.push_back(static_cast<char>((text.size() >> (8 * i)) & 0xFF));
  file += "MORVANE1";
  auto split = SplitConfig(file);
  ASSERT_FALSE(split);
  EXPECT_TRUE(is(split.error(), errc::bad_json));
}

class SignedManifestTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so the test authority is trusted before a
  // launcher connects to the site.
  static void SetUpTestSuite() { test::trustSharedCa(); }

  Updater updater(const std::string& key) const {
    Updater u;
    u.Site = site.url();
    u.Dir = home.file("game");
    u.Key = key;
    u.NewestRecord = home.file("newest-release");
    return u;
  }

  void serve(const std::string& body, const std::string& signature) {
    site.on(manifestPath, respond::ok(body));
    site.on(signaturePath, respond::ok(signature));
  }

  HttpsServer site;
  test::TempDir home;
  TestSigner signer;
};

TEST_F(SignedManifestTest, TheSignatureIsFetchedThenItsManifestAndAccepted) {
  serve(manifestBody(), signer.sign(manifestBody()));
  auto got = updater(signer.publicKeyDer()).Manifest({});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->manifest().Version, "1.2");
  const auto requests = site.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, signaturePath);
  EXPECT_EQ(requests[1].target, manifestPath);
}

TEST_F(SignedManifestTest, TheSignatureOfAChannelIsAskedForWithTheSameQuery) {
  serve(manifestBody(), signer.sign(manifestBody()));
  Updater u = updater(signer.publicKeyDer());
  u.Channel = "beta";
  serve(manifestBody("2026-03-01T10:00:00Z", "beta"),
        signer.sign(manifestBody("2026-03-01T10:00:00Z", "beta")));
  ASSERT_TRUE(u.Manifest({}));
  const auto requests = site.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, std::string(signaturePath) + "?channel=beta");
}

TEST_F(SignedManifestTest, WithoutAKeyNoSignatureIsEverAskedFor) {
  serve(manifestBody(), "not a signature");
  ASSERT_TRUE(updater("").Manifest({}));
  EXPECT_EQ(site.requestCount(signaturePath), 0u);
  EXPECT_FALSE(home.exists("newest-release"));
}

TEST_F(SignedManifestTest, EveryRefusalNamesItsReason) {
  const TestSigner other;
  std::string flipped = manifestBody();
  flipped[5] ^= 1;
  const Message mismatch = release_messages::signatureMismatch();
  struct Case {
    const char* name;
    test::Handler manifest, signature;
    Message message;
    size_t signatureRequests, manifestRequests;
  };
  // A signature that does not match, or none at all, is asked for four times before it
  // counts as forged or missing; the manifest comes again only beside a signature.
  const Case cases[] = {
      {"flipped byte", respond::ok(flipped), respond::ok(signer.sign(manifestBody())), mismatch, 4,
       4},
      {"another key", respond::ok(manifestBody()), respond::ok(other.sign(manifestBody())),
       mismatch, 4, 4},
      {"garbage", respond::ok(manifestBody()), respond::ok("garbage"), mismatch, 4, 4},
      {"no signature", respond::ok(manifestBody()), respond::status(404, "Not Found"),
       release_messages::notSigned("404 Not Found"), 4, 1},
      {"signature server error", respond::ok(manifestBody()),
       respond::status(500, "Internal Server Error"),
       release_messages::notSigned("500 Internal Server Error"), 4, 1},
  };
  for (const auto& c : cases) {
    HttpsServer caseSite;
    caseSite.on(manifestPath, c.manifest);
    caseSite.on(signaturePath, c.signature);
    Updater u = updater(signer.publicKeyDer());
    u.Site = caseSite.url();
    auto got = u.Manifest({});
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(is(got.error(), errc::bad_signature)) << c.name;
    EXPECT_TRUE(is(got.error(), c.message.id)) << c.name;
    EXPECT_EQ(got.error().message(), c.message.text) << c.name;
    EXPECT_EQ(caseSite.requestCount(signaturePath), c.signatureRequests) << c.name;
    EXPECT_EQ(caseSite.requestCount(manifestPath), c.manifestRequests) << c.name;
  }
  EXPECT_FALSE(home.exists("newest-release")) << "nothing refused is remembered";
}

TEST_F(SignedManifestTest, AReleaseReplacedDuringTheFetchesIsFetchedAgainUntilThePairMatches) {
  // The site publishes 1.3 over 1.2 while the launcher asks: a host puts the new signature
  // in place, then the new manifest; each answer below is what one request got.
  const std::string oldBody = manifestBody("2026-03-01T10:00:00Z");
  const std::string newBody = manifestBody("2026-03-02T10:00:00Z");
  const auto oldManifest = respond::ok(oldBody);
  const auto newManifest = respond::ok(newBody);
  const auto oldSignature = respond::ok(signer.sign(oldBody));
  const auto newSignature = respond::ok(signer.sign(newBody));
  struct Case {
    const char* name;
    std::vector<test::Handler> signatures, manifests;
    bool accepted;
    size_t signatureRequests, manifestRequests;
  };
  const Case cases[] = {
      {"both replaced between the two requests",
       {oldSignature, newSignature},
       {newManifest},
       true,
       2,
       1},
      {"the first release's signature asked for before it came",
       {respond::status(404, "Not Found"), newSignature},
       {newManifest},
       true,
       2,
       1},
      {"the manifest replaced after the first look",
       {newSignature},
       {oldManifest, newManifest},
       true,
       2,
       2},
      {"a host slow between its two renames",
       {newSignature},
       {oldManifest, oldManifest, newManifest},
       true,
       3,
       3},
      {"the slowest host still waited for",
       {newSignature},
       {oldManifest, oldManifest, oldManifest, newManifest},
       true,
       4,
       4},
      {"a pair that never matches", {newSignature}, {oldManifest}, false, 4, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpsServer caseSite;
    caseSite.on(signaturePath, respond::sequence(c.signatures));
    caseSite.on(manifestPath, respond::sequence(c.manifests));
    Updater u = updater(signer.publicKeyDer());
    u.Site = caseSite.url();
    auto got = u.Manifest({});
    if (c.accepted) {
      ASSERT_TRUE(got) << got.error().message();
      u.recordAccepted(*got);
      EXPECT_EQ(home.read("newest-release"), "2026-03-02T10:00:00Z") << "the new release";
    } else {
      ASSERT_FALSE(got);
      EXPECT_TRUE(is(got.error(), errc::bad_signature)) << got.error().message();
    }
    EXPECT_EQ(caseSite.requestCount(signaturePath), c.signatureRequests);
    EXPECT_EQ(caseSite.requestCount(manifestPath), c.manifestRequests);
  }
}

// The attack: a host that holds the caseSite serves the beta channel's release, signature and
// all, at the default address (or the default one to a beta launcher).
TEST_F(SignedManifestTest, AManifestOfAnotherChannelIsRefused) {
  const std::string at = "2026-03-01T10:00:00Z";
  const struct {
    const char* asked;
    std::optional<std::string> named;
    std::optional<Message> refusal;  // none: accepted
  } cases[] = {
      {"", "beta", release_messages::wrongChannel("beta", "")},
      {"beta", "", release_messages::wrongChannel("", "beta")},
      {"beta", std::nullopt, release_messages::wrongChannel("", "beta")},
      {"beta", "Beta", release_messages::wrongChannel("Beta", "beta")},
      {"", "", std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"beta", "beta", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.asked) + " <- " + c.named.value_or("(no member)"));
    serve(manifestBody(at, c.named), signer.sign(manifestBody(at, c.named)));
    Updater u = updater(signer.publicKeyDer());
    u.Channel = c.asked;
    auto got = u.Manifest({});
    if (!c.refusal) {
      EXPECT_TRUE(got) << got.error().message();
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_TRUE(is(got.error(), errc::wrong_channel));
    EXPECT_TRUE(is(got.error(), ReleaseMessage::wrongChannel));
    EXPECT_EQ(got.error().message(), c.refusal->text);
    // Without a key there is nothing the channel member could vouch for.
    u.Key.clear();
    EXPECT_TRUE(u.Manifest({}));
  }
}

TEST_F(SignedManifestTest, OnlyAReleaseInPlaceKeepsOlderOnesOut) {
  const Updater u = updater(signer.publicKeyDer());
  const std::string older = manifestBody("2026-03-01T10:00:00Z");
  const std::string newer = manifestBody("2026-03-02T10:00:00Z");
  serve(newer, signer.sign(newer));
  auto fetched = u.Manifest({});
  ASSERT_TRUE(fetched) << fetched.error().message();
  EXPECT_FALSE(home.exists("newest-release")) << "fetched is not installed";

  // Withdrawn before it was installed: the release the player has is still taken.
  serve(older, signer.sign(older));
  auto back = u.Manifest({});
  ASSERT_TRUE(back) << back.error().message();
  u.recordAccepted(*back);
  EXPECT_EQ(home.read("newest-release"), "2026-03-01T10:00:00Z");

  serve(newer, signer.sign(newer));
  u.recordAccepted(*u.Manifest({}));
  EXPECT_EQ(home.read("newest-release"), "2026-03-02T10:00:00Z");
  ASSERT_TRUE(u.Manifest({})) << "the same release again is no replay";

  serve(older, signer.sign(older));
  auto replayed = u.Manifest({});
  ASSERT_FALSE(replayed);
  EXPECT_TRUE(is(replayed.error(), errc::replayed));
  EXPECT_EQ(replayed.error().message(),
            release_messages::replayed("2026-03-01T10:00:00Z", "2026-03-02T10:00:00Z").text);
  u.recordAccepted(*back);
  EXPECT_EQ(home.read("newest-release"), "2026-03-02T10:00:00Z") << "the record never goes back";

  const std::string newest = manifestBody("2026-03-03T10:00:00.5+02:00");
  serve(newest, signer.sign(newest));
  u.recordAccepted(*u.Manifest({}));
  EXPECT_EQ(home.read("newest-release"), "2026-03-03T08:00:00.5Z");

  Updater keyless = u;
  keyless.Key.clear();
  keyless.recordAccepted(*back);
  EXPECT_EQ(home.read("newest-release"), "2026-03-03T08:00:00.5Z");
}

TEST_F(SignedManifestTest, ARecordThatDoesNotReadAcceptsTheManifestAndIsMended) {
  home.write("newest-release", "yesterday");
  serve(manifestBody(), signer.sign(manifestBody()));
  const Updater u = updater(signer.publicKeyDer());
  auto got = u.Manifest({});
  ASSERT_TRUE(got) << got.error().message();
  u.recordAccepted(*got);
  EXPECT_EQ(home.read("newest-release"), "2026-03-01T10:00:00Z");
}

// A record that cannot be written is no failure, but it is told to the log, naming it.
TEST_F(SignedManifestTest, ARecordThatCannotBeWrittenIsToldToTheLog) {
  serve(manifestBody(), signer.sign(manifestBody()));
  home.write("not-a-folder", "a file");
  Updater u = updater(signer.publicKeyDer());
  u.NewestRecord = home.file("not-a-folder/newest-release");
  std::vector<std::string> lines;
  u.Log = [&](std::string_view line) { lines.emplace_back(line); };
  auto got = u.Manifest({});
  ASSERT_TRUE(got) << got.error().message();
  u.recordAccepted(*got);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("newest release not recorded: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("not-a-folder"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace morvane
