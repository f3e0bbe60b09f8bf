#include "tests/support/broken_releases.hpp"

#include <cctype>
#include <functional>

namespace morvane::test {

std::vector<BrokenRelease> brokenReleases(const Manifest& good) {
  const std::string hashC(64, 'c');
  const std::string prefix = "в описании версии ";
  const int64_t quarter = int64_t{1} << 62;
  struct Change {
    const char* name;
    std::function<void(Manifest&)> change;
    std::string message;
  };
  const auto add = [](std::string path, int64_t size, std::string digest) {
    return [=](Manifest& m) { m.Files.push_back(File{path, size, digest}); };
  };
  const auto onData = [](std::function<void(File&)> change) {
    return [=](Manifest& m) {
      for (File& f : m.Files) {
        if (f.Path == "data/a.pak") change(f);
      }
    };
  };
  const std::vector<Change> changes = {
      {"the executable not among the files", [](Manifest& m) { m.Executable = "bin/other"; },
       "нет файла игры \"bin/other\""},
      {"no files at all", [](Manifest& m) { m.Files.clear(); }, "нет файла игры \"bin/game\""},
      {"a path listed twice", add("data/a.pak", 3, hashC), "файл \"data/a.pak\" указан дважды"},
      {"a path twice in another letter case", add("Data/A.PAK", 3, hashC),
       "файл \"Data/A.PAK\" указан дважды: ещё и как \"data/a.pak\""},
      {"a Cyrillic path twice in another letter case",
       [](Manifest& m) {
         m.Files.push_back(File{"уровни/Первый.pak", 1, std::string(64, 'd')});
         m.Files.push_back(File{"УРОВНИ/первый.pak", 1, std::string(64, 'd')});
       },
       "файл \"УРОВНИ/первый.pak\" указан дважды: ещё и как \"уровни/Первый.pak\""},
      {"a file where a folder must be", add("data", 3, hashC),
       "путь \"data\" указан и как файл, и как папка с файлом \"data/a.pak\""},
      {"a file where a folder must be, in another letter case", add("DATA", 3, hashC),
       "путь \"DATA\" указан и как файл, и как папка с файлом \"data/a.pak\""},
      {"a folder where the install record lies", add(".morvane-install.json/x", 3, hashC),
       "странный файл \".morvane-install.json/x\""},
      {"the download folder deeper down", add("data/.download/x", 3, hashC),
       "странный файл \"data/.download/x\""},
      {"a temporary file of the install record", add("..morvane-install.json.tmp-77", 3, hashC),
       "странный файл \"..morvane-install.json.tmp-77\""},
      {"a line feed in a path", add("data/b\nforged", 3, hashC),
       "странный файл \"data/b\\nforged\""},
      {"a path out of the game folder", add("../evil", 3, hashC), "странный файл \"../evil\""},
      {"an uppercase digest", onData([](File& f) {
         for (char& c : f.SHA256) c = static_cast<char>(std::toupper(c));
       }),
       "странный файл \"data/a.pak\""},
      {"a negative size", onData([](File& f) { f.Size = -1; }), "странный файл \"data/a.pak\""},
      {"sizes whose sum overflows",
       [=](Manifest& m) {
         m.Files.push_back(File{"big/1", quarter, hashC});
         m.Files.push_back(File{"big/2", quarter, hashC});
       },
       "слишком большие файлы: их общий размер не умещается в 64 бита, начиная с \"big/2\""},
      {"a line feed in the version", [](Manifest& m) { m.Version = "1.0\nforged line"; },
       "странная версия \"1.0\\nforged line\""},
      {"an uppercase digest of the launcher",
       [=](Manifest& m) { m.Launcher = File{"MorvaneLauncher", 5, std::string(64, 'C')}; },
       "странная сборка лаунчера \"" + std::string(64, 'C') + "\""},
      {"a pack's digest in uppercase",
       [=](Manifest& m) { m.Packs = {hashC, std::string(64, 'D')}; },
       "странный пакет \"" + std::string(64, 'D') + "\""},
      {"a pack named twice", [=](Manifest& m) { m.Packs = {hashC, std::string(64, 'e'), hashC}; },
       "пакет \"" + hashC + "\" указан дважды"},
      {"an executable path out of the game folder",
       [](Manifest& m) { m.Executable = "bin/../bin/game"; },
       "странный путь к игре \"bin/../bin/game\""},
  };
  std::vector<BrokenRelease> out;
  for (const auto& c : changes) {
    BrokenRelease broken{c.name, good, prefix + c.message};
    c.change(broken.manifest);
    out.push_back(std::move(broken));
  }
  return out;
}

}  // namespace morvane::test
