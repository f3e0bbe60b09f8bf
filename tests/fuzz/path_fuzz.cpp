// A release path as a manifest may carry it: every path ValidPath accepts maps to a place
// strictly inside the game folder, is already clean, and is none of the launcher's own
// names; cleaning any path twice changes nothing more.
#include <string>

#include "base/ascii.hpp"
#include "os/os.hpp"
#include "release/release_path.hpp"
#include "tests/fuzz/fuzz_main.hpp"

namespace morvane::fuzz {
namespace {

constexpr std::string_view gameDir = "/home/player/game";

bool insideGame(std::string_view path) {
  const std::string onDisk = os::releasePathOnDisk(gameDir, path);
  return onDisk.size() > gameDir.size() + 1 && onDisk.starts_with(gameDir) &&
         onDisk[gameDir.size()] == os::pathSeparator();
}

}  // namespace

void one(std::string_view input) {
  const std::string clean = cleanSlashPath(input);
  require(cleanSlashPath(clean) == clean, "cleaning a clean path changes nothing");
  if (!ValidPath(input)) return;

  require(insideGame(input), "an accepted path lies inside the game folder");
  require(clean == input, "an accepted path is its own cleaning");
  require(clean != "." && clean != ".." && !clean.starts_with("../"),
          "an accepted path climbs nowhere");
  const std::string_view first = input.substr(0, input.find('/'));
  require(!equalsIgnoringAsciiCase(first, downloadDirName) &&
              !equalsIgnoringAsciiCase(input, stateFileName),
          "an accepted path is none of the launcher's own names");
  for (char c : input) {
    const auto byte = static_cast<unsigned char>(c);
    require(byte >= 0x20 && byte != 0x7f && c != '\\' && c != ':',
            "an accepted path has no control character, backslash or colon");
  }
}

}  // namespace morvane::fuzz
