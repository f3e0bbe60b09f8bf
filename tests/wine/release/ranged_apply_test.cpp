// A changed big file put together on Windows from the old file or an interrupted run's part
// and ranges fetched over WinHTTP: the seed is read at its chunks' offsets, closed, and the
// new file renamed over the old one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <string>
#include <vector>

#include "net/windows/http_client.hpp"
#include "os/os.hpp"
#include "release/chunk_index.hpp"
#include "release/hash.hpp"
#include "release/manifest.hpp"
#include "release/updater.hpp"
#include "tests/support/content.hpp"
#include "tests/support/index_of_bytes.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/validated.hpp"
#include "tests/wine/support/plain_server.hpp"

namespace morvane {
namespace {

using test::content;
using test::PlainReply;
using test::PlainRequest;

constexpr size_t mib = size_t{1} << 20;

// The body for the index route, made from the same bytes as the blob, so that the chunks it
// describes match the ranges served.
std::string indexBytesOf(const std::string& bytes) {
  auto index = test::indexOfBytes(bytes);
  EXPECT_TRUE(index);
  return encodeChunkIndex(*index);
}

// "Range: bytes=F-L" of a request head; false when there is none.
bool rangeOf(const std::string& head, int64_t& first, int64_t& last) {
  // Reads one range, both ends inclusive: "bytes=0-9" gives 0 and 9, which is ten bytes. Of a list
  // it sees just the first range. The outputs may already be changed when it returns false, so
  // callers use them only after true.
  constexpr std::string_view name = "Range: bytes=";
  const size_t at = head.find(name);
  if (at == std::string::npos) return false;
  const char* p = head.data() + at + name.size();
  const char* end = head.data() + head.size();
  auto a = std::from_chars(p, end, first);
  // The test for the end comes before the character is read, since a head may stop right after the
  // number.
  if (a.ec != std::errc() || a.ptr == end || *a.ptr != '-') return false;
  return std::from_chars(a.ptr + 1, end, last).ec == std::errc();
}

// Runs the same update from two starting points, the old file and a partial download, and counts
// the body bytes the blob route sends to show that the rest came from the disk.
TEST(WindowsRangedApply, AChangedFileIsBuiltFromTheDiskAndTheMissingRanges) {
  const std::string old = content(3 * mib, 'o');
  std::string wanted = old;
  // Changes 100 bytes from offset 1572864, the middle of the 3 MiB file. XOR with a value other
  // than zero alters each of them, so old and new surely differ there.
  for (size_t i = 0; i < 100; ++i) wanted[3 * mib / 2 + i] ^= 0x5a;
  const File file{.Path = "data/archive.pak",
                  .Size = static_cast<int64_t>(wanted.size()),
                  .SHA256 = sha256Hex(wanted)};
  // Atomic, because the handler adds to it on a server thread while the test resets and reads it
  // on its own.
  std::atomic<int64_t> sent{0};
  test::PlainServer server;
  server.on("/game/index/" + file.SHA256,
            [index = indexBytesOf(wanted)](const PlainRequest&, PlainReply& r) {
              r.answer(200, "OK", index);
            });
  server.on("/game/blobs/" + file.SHA256, [&](const PlainRequest& request, PlainReply& r) {
    int64_t first = 0;
    int64_t last = 0;
    // A request without a usable range gets the whole file and is counted in full, so an update
    // that falls back to a plain download breaks the upper bound checked below.
    if (!rangeOf(request.head, first, last) || last >= file.Size || first > last) {
      sent += file.Size;
      r.answer(200, "OK", wanted);
      return;
    }
    // The last offset belongs to the range, hence the + 1.
    const std::string body =
        wanted.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1));
    sent += static_cast<int64_t>(body.size());
    r.answer(206, "Partial Content", body,
             "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                 std::to_string(file.Size) + "\r\n");
  });

  struct Case {
    const char* name;
    bool oldFile;      // the old release's file at the path
    size_t partBytes;  // what an interrupted run of another process left; 0: nothing
  };
  // The part holds the first 2 MiB of the new file, the edit at 1.5 MiB included, so that case
  // lacks just the last MiB.
  for (const Case& c :
       {Case{"the old file", true, 0}, Case{"an interrupted run's part", false, 2 * mib}}) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    Updater updater;
    updater.Site = server.url();
    updater.Dir = dir.file("Game");
    updater.Client = newWinHttpClient({});
    const std::string target = os::releasePathOnDisk(updater.Dir, file.Path);
    ASSERT_TRUE(os::makeDirs(os::parentPath(target)));
    if (c.oldFile) {
      ASSERT_TRUE(os::writeFile(target, old, 0644));
    }
    if (c.partBytes > 0) {
      const std::string downloads = os::joinPath(updater.Dir, downloadDirName);
      ASSERT_TRUE(os::makeDirs(downloads));
      // The part's name starts with the digest of the finished file, which ties it to this content
      // and not to a path.
      ASSERT_TRUE(os::writeFile(os::joinPath(downloads, file.SHA256 + ".4242.part"),
                                wanted.substr(0, c.partBytes), 0644));
    }
    const Manifest manifest{.Version = "2",
                            .PublishedAt = {},
                            .Executable = file.Path,
                            .Files = {file},
                            .Launcher = std::nullopt};
    // The server and its counter outlive a case, so each one starts again from zero.
    sent = 0;
    Progress last;
    const Status applied =
        updater.Apply({}, test::validated(manifest), {file}, [&](const Progress& p) { last = p; });
    ASSERT_TRUE(applied) << applied.error().message();
    // Compared inside EXPECT_TRUE, so that a failure prints the message and not two strings of 3
    // MiB.
    EXPECT_TRUE(os::readFile(target).value_or("") == wanted) << "the installed file differs";
    // Something must be fetched in both cases, as neither disk holds all the new bytes. The limit
    // is 2 MiB of the 3, which leaves room for whole chunks around the edit.
    EXPECT_GT(sent.load(), 0);
    EXPECT_LT(sent.load(), file.Size - static_cast<int64_t>(mib)) << "the disk's bytes were used";
    EXPECT_EQ(last.Done, file.Size);
    // Fetched and reused bytes add up to the file: with 1 MiB sent, 2 MiB must be reported as
    // reused.
    EXPECT_EQ(last.Reused, file.Size - sent.load());
  }
}

// "Range: bytes=F-L,F-L,...": every range of a request head, empty when any is not one.
std::vector<std::pair<int64_t, int64_t>> rangesOf(const std::string& head) {
  constexpr std::string_view name = "Range: bytes=";
  const size_t at = head.find(name);
  if (at == std::string::npos) return {};
  std::vector<std::pair<int64_t, int64_t>> ranges;
  const char* p = head.data() + at + name.size();
  const char* end = head.data() + head.size();
  // Each turn reads one range and goes on only after a comma: "bytes=0-9,20-29" gives two pairs,
  // and the line break after 29 ends the list. A malformed range drops those already read, so the
  // caller never sees half a list.
  for (;;) {
    int64_t first = 0;
    int64_t last = 0;
    auto a = std::from_chars(p, end, first);
    if (a.ec != std::errc() || a.ptr == end || *a.ptr != '-') return {};
    auto b = std::from_chars(a.ptr + 1, end, last);
    if (b.ec != std::errc()) return {};
    ranges.emplace_back(first, last);
    if (b.ptr == end || *b.ptr != ',') return ranges;
    p = b.ptr + 1;
  }
}

// Edits far apart: their ranges go in one request over WinHTTP, answered as a multipart
// body, and the file is built from its parts.
TEST(WindowsRangedApply, SeveralRangesComeInOneRequest) {
  const std::string old = content(4 * mib, 'o');
  std::string wanted = old;
  // One edited byte in the middle of each MiB leaves about 1 MiB unchanged between neighbours, so
  // the missing chunks do not join into one range.
  for (size_t at : {mib / 2, 3 * mib / 2, 5 * mib / 2, 7 * mib / 2}) wanted[at] ^= 0x5a;
  const File file{.Path = "data/archive.pak",
                  .Size = static_cast<int64_t>(wanted.size()),
                  .SHA256 = sha256Hex(wanted)};
  std::vector<std::string> asked;
  test::PlainServer server;
  server.on("/game/index/" + file.SHA256,
            [index = indexBytesOf(wanted)](const PlainRequest&, PlainReply& r) {
              r.answer(200, "OK", index);
            });
  server.on("/game/blobs/" + file.SHA256, [&](const PlainRequest& request, PlainReply& r) {
    const auto ranges = rangesOf(request.head);
    // Noted before the answer is chosen, so that a refused request shows in the list too.
    asked.push_back(ranges.size() > 1 ? "several" : ranges.empty() ? "none" : "one");
    // Refusing single ranges and whole downloads keeps the updater from finishing in another way.
    if (ranges.size() < 2) {
      r.answer(500, "Internal Server Error", "several ranges only");
      return;
    }
    const std::string boundary = "7a1f";
    std::string body;
    for (const auto& [first, last] : ranges) {
      // Each part names its own place in the file through Content-Range. The line break before the
      // delimiter belongs to the delimiter and not to the data ahead of it.
      body += "\r\n--" + boundary + "\r\nContent-Range: bytes " + std::to_string(first) + "-" +
              std::to_string(last) + "/" + std::to_string(file.Size) + "\r\n\r\n" +
              wanted.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1));
    }
    // Two more hyphens after the boundary mark the end of the last part.
    body += "\r\n--" + boundary + "--\r\n";
    r.answer(206, "Partial Content", body,
             "Content-Type: multipart/byteranges; boundary=" + boundary + "\r\n");
  });

  test::TempDir dir;
  Updater updater;
  updater.Site = server.url();
  updater.Dir = dir.file("Game");
  updater.Client = newWinHttpClient({});
  const std::string target = os::releasePathOnDisk(updater.Dir, file.Path);
  ASSERT_TRUE(os::makeDirs(os::parentPath(target)));
  ASSERT_TRUE(os::writeFile(target, old, 0644));
  const Manifest manifest{.Version = "2",
                          .PublishedAt = {},
                          .Executable = file.Path,
                          .Files = {file},
                          .Launcher = std::nullopt};
  const Status applied =
      updater.Apply({}, test::validated(manifest), {file}, [](const Progress&) {});
  ASSERT_TRUE(applied) << applied.error().message();
  EXPECT_TRUE(os::readFile(target).value_or("") == wanted) << "the installed file differs";
  // Exactly one entry: the four edits were fetched together, and nothing was asked for again.
  EXPECT_EQ(asked, std::vector<std::string>{"several"});
}

}  // namespace
}  // namespace morvane
