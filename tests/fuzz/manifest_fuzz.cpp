// A manifest body as a site may send it: the ceilings judge it the same in one piece or in
// many, decoding and validation end in a result or a short error, and every path they
// accept lies inside the game folder. An accepted manifest written by the house rules reads
// back the same.
#include <string>

#include "os/os.hpp"
#include "release/manifest.hpp"
#include "release/manifest_body_limit.hpp"
#include "release/release_rule.hpp"
#include "release/updater.hpp"
#include "tests/fuzz/fuzz_main.hpp"

namespace morvane::fuzz {
namespace {

constexpr std::string_view gameDir = "/home/player/game";

bool insideGame(std::string_view path) {
  const std::string onDisk = os::releasePathOnDisk(gameDir, path);
  return onDisk.size() > gameDir.size() + 1 && onDisk.starts_with(gameDir) &&
         onDisk[gameDir.size()] == os::pathSeparator();
}

void checkPath(std::string_view path) {
  require(insideGame(path), "an accepted path lies inside the game folder");
  const std::string_view first = path.substr(0, path.find('/'));
  require(first != downloadDirName && path != stateFileName,
          "an accepted path is none of the launcher's own names");
  for (char c : path) {
    require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f,
            "an accepted path has no control character");
  }
}

}  // namespace

void one(std::string_view input) {
  // The ceilings see the body as the network cuts it: how it is cut must not matter.
  ManifestBodyLimit inPieces(4096, 64);
  bool piecesPass = true;
  for (size_t at = 0; at < input.size() && piecesPass; at += 7) {
    piecesPass = inPieces.take(input.substr(at, 7)).has_value();
  }
  ManifestBodyLimit whole(4096, 64);
  require(whole.take(input).has_value() == piecesPass,
          "the ceilings judge a body however it is cut");

  auto manifest = decodeManifest(input);
  if (!manifest) {
    require(manifest.error().message().size() < maxErrorBytes, "a decoding error stays short");
    return;
  }
  auto valid = checkReleaseRule(*manifest);
  if (!valid) {
    require(valid.error().message().size() < maxErrorBytes, "a validation error stays short");
    return;
  }
  for (const File& file : manifest->Files) {
    checkPath(file.Path);
    require(ValidHash(file.SHA256), "an accepted digest is 64 lowercase hex digits");
  }
  checkPath(manifest->Executable);

  auto text = encodeManifest(*manifest, true);
  if (!text) return;  // a time outside what RFC 3339 text holds
  auto back = decodeManifest(*text);
  require(back.has_value(), "a written manifest reads back");
  require(back->Version == manifest->Version && back->Executable == manifest->Executable &&
              back->Files == manifest->Files && back->Launcher == manifest->Launcher &&
              back->PublishedAt == manifest->PublishedAt,
          "a written manifest reads back the same");
}

}  // namespace morvane::fuzz
