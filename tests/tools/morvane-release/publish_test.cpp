/*
 * Lays out small game folders, runs publish on them and compares what lands in the site folder
 * with the source bytes. The plain tests follow a successful publish: the manifest is read back
 * from disk, and each blob is looked up by the SHA-256 of the content it should hold. Repeated
 * publishes are judged by the stamps of the blob files, so a blob written again counts as a
 * failure even when its bytes are right. The parameterized test at the end starts from a folder
 * that would publish, lets a table row spoil one thing, and expects an error and no manifest.
 */
#include "tools/morvane-release/publish.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "release/hash.hpp"
#include "release/trailer.hpp"
#include "tests/tools/morvane-release/tool_fixture.hpp"

namespace morvane::test {
namespace {

using tool::publish;

class PublishTest : public SiteFixture {};

// Keeps the order of the manifest, so comparing the result with a literal list checks the sorting
// as well as the selection of files.
std::vector<std::string> pathsOf(const Manifest& manifest) {
  std::vector<std::string> paths;
  for (const auto& file : manifest.Files) paths.push_back(file.Path);
  return paths;
}

TEST_F(PublishTest, WritesEveryFileAsABlobAndTheManifestSortedByPath) {
  const std::string big = content((3 << 20) + 17, 'z');  // several reads of the buffer
  put("bin/game.exe", content(5000, 'g'));
  put("b.txt", "second");
  put("a/z.bin", big);
  put("a/b.txt", "same bytes");
  put("A.txt", "same bytes");
  put("data/.hidden", "");
  // These three carry names the launcher uses for its own state in an install folder. They must be
  // missing from the manifest, while the ordinary hidden file data/.hidden must be in it.
  put(".morvane-install.json", "{}");
  put("..morvane-install.json.tmp-4242", "a record being replaced when the launcher was killed");
  put(".download/0123.part", "half a download");
  // A manifest lists files, so a folder without one leaves no entry; the expected list below has
  // none for it.
  ASSERT_TRUE(os::makeDirs(gameFile("empty/folder")));

  // Rounded down so that a manifest time cut to whole seconds still passes: a publish begun at
  // 12:00:00.7 and recorded as 12:00:00 would otherwise seem to lie before its own start.
  const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  auto report = publish(options("2.1.0"));
  const auto after = std::chrono::system_clock::now();
  ASSERT_TRUE(report.has_value()) << report.error().message();

  const Manifest manifest = readManifest();
  EXPECT_EQ(manifest.Version, "2.1.0");
  EXPECT_EQ(manifest.Executable, "bin/game.exe");
  EXPECT_FALSE(manifest.Launcher.has_value());
  EXPECT_GE(manifest.PublishedAt, before);
  EXPECT_LE(manifest.PublishedAt, after);
  // The order is by byte value, not by alphabet: 'A' (0x41) sorts before 'a' (0x61), and "b.txt"
  // before "bin/game.exe" because '.' (0x2E) is less than 'i' (0x69).
  EXPECT_EQ(pathsOf(manifest), (std::vector<std::string>{"A.txt", "a/b.txt", "a/z.bin", "b.txt",
                                                         "bin/game.exe", "data/.hidden"}));
  EXPECT_TRUE(sameManifest(manifest, report->manifest));
  // Size and digest are worked out again from the source files, so an error that publish made in
  // both the manifest and the blob name would still show.
  for (const auto& file : manifest.Files) {
    const std::string bytes = dir.read("game/" + file.Path);
    EXPECT_EQ(file.Size, static_cast<int64_t>(bytes.size())) << file.Path;
    EXPECT_EQ(file.SHA256, sha256Hex(bytes)) << file.Path;
    EXPECT_EQ(blob(file.SHA256), bytes) << file.Path;
  }
  // Two files with the same bytes share one blob; nothing else lies in the store, not
  // even a temporary file.
  const auto stamps = blobStamps();
  // Six files give five blobs, since a/b.txt and A.txt hold the same bytes.
  EXPECT_EQ(stamps.size(), manifest.Files.size() - 1);
  for (const auto& [name, stamp] : stamps) EXPECT_TRUE(ValidHash(name)) << name;
  EXPECT_EQ(report->blobsWritten, static_cast<int64_t>(stamps.size()));
  auto names = os::listDir(tool::manifestDir(site()));
  ASSERT_TRUE(names.has_value());
  // An exact match, so a temporary file left beside the manifest would fail the test too.
  EXPECT_EQ(*names, std::vector<std::string>{"manifest"});

  // The time is written in UTC.
  const std::string text = dir.read("site/api/v1/game/manifest");
  EXPECT_NE(text.find("Z\",\n"), std::string::npos) << text;
}

// Workers that hash identical files at the same moment race to place one blob: exactly
// one of them may write it, and the report counts that one write.
TEST_F(PublishTest, IdenticalFilesHashedAtOnceWriteTheirBlobOnce) {
  const std::string same = content(64 << 10, 's');
  // 64 equal files for 8 workers make it likely that several finish the same digest together, each
  // finding the blob still absent.
  for (int i = 0; i < 64; ++i) put("copies/" + std::to_string(i) + ".bin", same);
  auto o = options();
  // This folder has no bin/game.exe, and publish refuses an executable that is not one of the
  // game's files.
  o.executable = "copies/0.bin";
  o.workers = 8;
  auto report = publish(o);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_EQ(blobStamps().size(), 1u);
  EXPECT_EQ(report->blobsWritten, 1);
  // 65536 bytes, the size of one copy; counting each file would give 64 times as much.
  EXPECT_EQ(report->bytesWritten, static_cast<int64_t>(same.size()));
}

TEST_F(PublishTest, PublishingAgainRewritesNoBlob) {
  put("bin/game.exe", content(70000, 'g'));
  put("data/pack.bin", content(2 << 20, 'p'));
  put("data/readme.txt", "hello");
  ASSERT_TRUE(publish(options("1")).has_value());
  // Taken before the second publish, as the reference for which blob files were left untouched.
  const auto first = blobStamps();
  const Manifest firstManifest = readManifest();

  auto again = publish(options("1"));
  ASSERT_TRUE(again.has_value()) << again.error().message();
  // The counters and the stamps are checked separately: the first show what publish reports, the
  // second what happened on disk.
  EXPECT_EQ(again->blobsWritten, 0);
  EXPECT_EQ(again->bytesWritten, 0);
  EXPECT_EQ(blobStamps(), first);
  // Only the file lists are compared, because the second manifest may carry a later publish time.
  EXPECT_EQ(readManifest().Files, firstManifest.Files);

  // A changed file adds its one blob and leaves every other blob as it was.
  put("data/readme.txt", "hello again");
  auto changed = publish(options("2"));
  ASSERT_TRUE(changed.has_value()) << changed.error().message();
  EXPECT_EQ(changed->blobsWritten, 1);
  auto now = blobStamps();
  // The blob of the old "hello" text stays in the store, so the count grows by one instead of
  // staying level.
  EXPECT_EQ(now.size(), first.size() + 1);
  // at() throws if a blob from the first publish has gone, so a removed blob fails here as surely
  // as a rewritten one.
  for (const auto& [name, stamp] : first) EXPECT_EQ(now.at(name), stamp) << name;
  EXPECT_EQ(blob(sha256Hex("hello again")), "hello again");
}

TEST_F(PublishTest, ChangedFileWithTheSameSizeGetsItsNewBlob) {
  // The previous manifest lists this path with this size, so the publish first takes it
  // for unchanged; the digest must still decide.
  put("bin/game.exe", "aaaa");
  ASSERT_TRUE(publish(options("1")).has_value());
  // Four bytes again, so path and size both match the previous manifest and just the content
  // differs.
  put("bin/game.exe", "bbbb");
  auto report = publish(options("2"));
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_EQ(report->blobsWritten, 1);
  // The game has a single file, so entry 0 is the executable.
  EXPECT_EQ(readManifest().Files.at(0).SHA256, sha256Hex("bbbb"));
  EXPECT_EQ(blob(sha256Hex("bbbb")), "bbbb");
}

TEST_F(PublishTest, ChannelGetsItsOwnManifestBesideTheDefaultOne) {
  put("bin/game.exe", "stable");
  ASSERT_TRUE(publish(options("1.0")).has_value());
  put("bin/game.exe", "beta build");
  auto beta = options("1.1-beta");
  beta.channel = "beta";
  auto report = publish(beta);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  // The channel name becomes a suffix of the file name, which keeps the two manifests apart in one
  // folder.
  EXPECT_EQ(report->manifestPath, site() + "/api/v1/game/manifest.beta");

  // Read after the beta publish: the default manifest must still name the older version.
  EXPECT_EQ(readManifest().Version, "1.0");
  EXPECT_EQ(readManifest("beta").Version, "1.1-beta");
  // One blob store serves every channel.
  EXPECT_EQ(blob(sha256Hex("stable")), "stable");
  EXPECT_EQ(blob(sha256Hex("beta build")), "beta build");
}

TEST_F(PublishTest, LauncherBuildIsPublishedAsABlobBesideTheGame) {
  put("bin/game.exe", "game");
  const std::string launcher = content(40000, 'L');
  // Stored outside the game folder, so the walk over the game's files cannot pick it up.
  dir.write("builds/MorvaneLauncher.exe", launcher);
  auto o = options();
  o.launcher = dir.file("builds/MorvaneLauncher.exe");
  auto report = publish(o);
  ASSERT_TRUE(report.has_value()) << report.error().message();

  const Manifest manifest = readManifest();
  ASSERT_TRUE(manifest.Launcher.has_value());
  // The entry holds the bare file name; the folder "builds" in the given path is dropped.
  EXPECT_EQ(*manifest.Launcher, (File{"MorvaneLauncher.exe", static_cast<int64_t>(launcher.size()),
                                      sha256Hex(launcher)}));
  EXPECT_EQ(blob(sha256Hex(launcher)), launcher);
  EXPECT_EQ(pathsOf(manifest), std::vector<std::string>{"bin/game.exe"});
  // The 4 bytes of "game" alone: the launcher's 40000 bytes are not part of the game's size, just
  // as its name is not in the file list.
  EXPECT_EQ(manifest.Size(), 4);
}

// Declared ahead because the two types need each other: a Refusal's callback takes the fixture,
// and the fixture takes Refusal as its parameter type.
class PublishRefusalTest;

// One row of the table below: a single change to a valid setup and the complaint it must lead to.
struct Refusal {
  std::string name;
  // Gets the fixture to alter the game folder and the options to alter the call; most rows need
  // just one of them.
  std::function<void(PublishRefusalTest&, tool::PublishOptions&)> arrange;
  std::string message;  // a part of the error's message
};

// The table's lambdas are not members of the class, so they work on the folder through these
// public functions.
class PublishRefusalTest : public SiteFixture, public testing::WithParamInterface<Refusal> {
 public:
  void arrange(tool::PublishOptions& o) { GetParam().arrange(*this, o); }
  void write(std::string_view relative, std::string_view data) { put(relative, data); }
  std::string path(std::string_view relative) { return gameFile(relative); }
  // Returns the path of a launcher that already carries a site configuration, which publish must
  // tell apart from a bare build.
  std::string stamped() {
    auto bytes = AppendConfig(content(1000, 'L'), LauncherConfig{"https://game.example"});
    return dir.write("MorvaneLauncher.exe", *bytes);
  }
};

// Without the row's change this setup would publish, so the refusal can be put down to that
// change.
TEST_P(PublishRefusalTest, RefusesWithAMessageNamingTheCulpritAndPublishesNothing) {
  put("bin/game.exe", "game");
  put("data/pack.bin", "pack");
  auto o = options();
  // Runs after the files are in place, so that a row can link to them or put something beside
  // them.
  arrange(o);
  auto report = publish(o);
  ASSERT_FALSE(report.has_value());
  EXPECT_NE(report.error().message().find(GetParam().message), std::string::npos)
      << report.error().message();
  // Uses the channel as the row left it, since a row may have changed it.
  EXPECT_FALSE(os::statFile(tool::manifestFile(site(), o.channel)).has_value());
}

// The last argument turns each row's name into the test's name. GoogleTest accepts only letters,
// digits and underscores there and wants no duplicates, hence the run-together words.
INSTANTIATE_TEST_SUITE_P(
    Cases, PublishRefusalTest,
    testing::Values(
        Refusal{"SymbolicLink",
                [](PublishRefusalTest&, tool::PublishOptions& o) {
                  // The target is relative to the link, so this resolves to the regular file
                  // data/pack.bin; it is refused for being a link, not for being broken.
                  ASSERT_EQ(::symlink("pack.bin", (o.gameDir + "/data/link").c_str()), 0);
                },
                "symbolic link in the game folder: \"data/link\""},
        Refusal{"SymbolicLinkToAFolder",
                [](PublishRefusalTest&, tool::PublishOptions& o) {
                  // A walk that followed this link would go on into the system's /usr, so the link
                  // itself has to be recognized.
                  ASSERT_EQ(::symlink("/usr", (o.gameDir + "/usr").c_str()), 0);
                },
                "symbolic link in the game folder: \"usr\""},
        Refusal{"ColonInAName",
                [](PublishRefusalTest& f, tool::PublishOptions&) { f.write("data/a:b.txt", "x"); },
                "file name not allowed in a release: \"data/a:b.txt\""},
        Refusal{
            "BackslashInAName",
            [](PublishRefusalTest& f, tool::PublishOptions&) { f.write("data\\evil.txt", "x"); },
            "file name not allowed in a release: \"data\\\\evil.txt\""},
        Refusal{
            "NameThatIsNotUtf8",
            [](PublishRefusalTest& f, tool::PublishOptions&) { f.write("data/caf\xe9.txt", "x"); },
            "file name is not valid UTF-8"},
        Refusal{"Fifo",
                [](PublishRefusalTest& f, tool::PublishOptions&) {
                  // Opening a FIFO for reading normally blocks until a writer appears, so the kind
                  // of the file must be known before its content is read.
                  const auto fifo = f.path("data/pipe");
                  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
                },
                "not a regular file: \"data/pipe\""},
        Refusal{"MissingExecutable",
                [](PublishRefusalTest&, tool::PublishOptions& o) { o.executable = "bin/nope.exe"; },
                "the executable \"bin/nope.exe\" is not a file of the game folder"},
        Refusal{"ExecutableIsAFolder",
                [](PublishRefusalTest&, tool::PublishOptions& o) { o.executable = "bin"; },
                "the executable \"bin\" is not a file of the game folder"},
        Refusal{
            "ExecutableWithADotElement",
            [](PublishRefusalTest&, tool::PublishOptions& o) { o.executable = "./bin/game.exe"; },
            "is not a file of the game folder"},
        Refusal{"StampedLauncher",
                [](PublishRefusalTest& f, tool::PublishOptions& o) { o.launcher = f.stamped(); },
                "is stamped with the site \"https://game.example\"; publish the bare build"},
        Refusal{
            "MissingLauncher",
            [](PublishRefusalTest&, tool::PublishOptions& o) { o.launcher = o.gameDir + "/none"; },
            "No such file or directory"},
        Refusal{"ChannelThatWouldLeaveTheFolder",
                [](PublishRefusalTest&, tool::PublishOptions& o) { o.channel = "../../x"; },
                "channel \"../../x\": a channel name may hold only"},
        Refusal{
            "SiteInsideTheGame",
            [](PublishRefusalTest&, tool::PublishOptions& o) { o.siteDir = o.gameDir + "/site"; },
            "would keep its files inside the game folder"},
        Refusal{"SiteWhoseBlobStoreIsTheGameFolder",
                [](PublishRefusalTest&, tool::PublishOptions& o) {
                  // The site folder is then the parent of the game folder and not inside it, so a
                  // check of the site's own path would miss this case.
                  o.siteDir = os::parentPath(o.gameDir);  // its game/blobs is GAME_DIR/blobs
                },
                "would keep its files inside the game folder"},
        Refusal{"EmptyVersion",
                [](PublishRefusalTest&, tool::PublishOptions& o) { o.version.clear(); },
                "the version must not be empty"},
        Refusal{"MissingGameFolder",
                [](PublishRefusalTest&, tool::PublishOptions& o) { o.gameDir += "-missing"; },
                "No such file or directory"}),
    [](const testing::TestParamInfo<Refusal>& row) { return row.param.name; });

}  // namespace
}  // namespace morvane::test
