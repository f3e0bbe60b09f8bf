/*
 * Turns one good manifest into a list of broken ones through a table that pairs each change with
 * the message it must cause. Every change is applied to its own copy, so no fault carries over
 * into the next release. The small factories add and onData build the changes that recur; the
 * other rows carry their own lambda.
 */
#include "tests/support/broken_releases.hpp"

#include <cctype>
#include <functional>

#include "release/messages.hpp"

namespace morvane::test {

namespace say = release_messages;

std::vector<BrokenRelease> brokenReleases(const Manifest& good) {
  // A well-formed digest, so an added file is refused for its path, its size or its clash with
  // another file and not for its digest.
  const std::string hashC(64, 'c');
  // 2^62: each size alone fits in int64_t, but two of them make 2^63, one more than the largest
  // value. The sum therefore overflows at big/2, the file its message names.
  const int64_t quarter = int64_t{1} << 62;
  struct Change {
    const char* name;
    std::function<void(Manifest&)> change;
    Message message;
  };
  const auto add = [](std::string path, int64_t size, std::string digest) {
    // Captures by value because the change runs after add has returned and its parameters are
    // gone.
    return [=](Manifest& m) { m.Files.push_back(File{path, size, digest}); };
  };
  const auto onData = [](std::function<void(File&)> change) {
    return [=](Manifest& m) {
      for (File& f : m.Files) {
        // Matches the exact path; if the good manifest lacked this file, the change would do
        // nothing and the release would stay valid.
        if (f.Path == "data/a.pak") change(f);
      }
    };
  };
  const std::vector<Change> changes = {
      {"the executable not among the files", [](Manifest& m) { m.Executable = "bin/other"; },
       say::noExecutable("bin/other")},
      {"no files at all", [](Manifest& m) { m.Files.clear(); }, say::noExecutable("bin/game")},
      {"a path listed twice", add("data/a.pak", 3, hashC),
       say::fileTwice("data/a.pak", "data/a.pak")},
      {"a path twice in another letter case", add("Data/A.PAK", 3, hashC),
       say::fileTwice("Data/A.PAK", "data/a.pak")},
      {"a Cyrillic path twice in another letter case",
       [](Manifest& m) {
         // These two differ only in the case of Cyrillic letters, so a comparison that folds ASCII
         // alone would miss the clash. The message names the later file first, then the one it
         // collides with.
         m.Files.push_back(File{"уровни/Первый.pak", 1, std::string(64, 'd')});
         m.Files.push_back(File{"УРОВНИ/первый.pak", 1, std::string(64, 'd')});
       },
       say::fileTwice("УРОВНИ/первый.pak", "уровни/Первый.pak")},
      {"a file where a folder must be", add("data", 3, hashC),
       say::fileAndFolder("data", "data/a.pak")},
      {"a file where a folder must be, in another letter case", add("DATA", 3, hashC),
       say::fileAndFolder("DATA", "data/a.pak")},
      {"a folder where the install record lies", add(".morvane-install.json/x", 3, hashC),
       say::strangeFile(".morvane-install.json/x")},
      {"the download folder deeper down", add("data/.download/x", 3, hashC),
       say::strangeFile("data/.download/x")},
      {"a temporary file of the install record", add("..morvane-install.json.tmp-77", 3, hashC),
       say::strangeFile("..morvane-install.json.tmp-77")},
      {"a line feed in a path", add("data/b\nforged", 3, hashC),
       say::strangeFile("data/b\nforged")},
      {"a path out of the game folder", add("../evil", 3, hashC), say::strangeFile("../evil")},
      {"an uppercase digest", onData([](File& f) {
         // Needs a digest with at least one letter from a to f; one made of digits alone would
         // come out unchanged.
         for (char& c : f.SHA256) c = static_cast<char>(std::toupper(c));
       }),
       say::strangeFile("data/a.pak")},
      {"a negative size", onData([](File& f) { f.Size = -1; }), say::strangeFile("data/a.pak")},
      {"sizes whose sum overflows",
       [=](Manifest& m) {
         m.Files.push_back(File{"big/1", quarter, hashC});
         m.Files.push_back(File{"big/2", quarter, hashC});
       },
       say::filesTooLarge("big/2")},
      {"a line feed in the version", [](Manifest& m) { m.Version = "1.0\nforged line"; },
       say::strangeVersion("1.0\nforged line")},
      {"an uppercase digest of the launcher",
       [=](Manifest& m) { m.Launcher = File{"MorvaneLauncher", 5, std::string(64, 'C')}; },
       say::strangeLauncher(std::string(64, 'C'))},
      {"a pack's digest in uppercase",
       [=](Manifest& m) { m.Packs = {hashC, std::string(64, 'D')}; },
       say::strangePack(std::string(64, 'D'))},
      {"a pack named twice", [=](Manifest& m) { m.Packs = {hashC, std::string(64, 'e'), hashC}; },
       say::packTwice(hashC)},
      {"an executable path out of the game folder",
       [](Manifest& m) { m.Executable = "bin/../bin/game"; },
       say::strangeExecutable("bin/../bin/game")},
  };
  std::vector<BrokenRelease> out;
  for (const auto& c : changes) {
    // Copies the good manifest first; the change on the next line then alters only this copy.
    BrokenRelease broken{c.name, good, c.message};
    c.change(broken.manifest);
    out.push_back(std::move(broken));
  }
  return out;
}

}  // namespace morvane::test
