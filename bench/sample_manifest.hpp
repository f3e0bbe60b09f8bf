// The large manifest the benchmarks work on: a release shaped like a real game.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "release/manifest.hpp"

namespace bench {

inline std::string randomHex(std::mt19937_64& random) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out(64, '0');
  for (char& c : out) c = hex[random() % 16];
  return out;
}

// A release shaped like a real game: nested folders, mixed sizes, distinct digests.
inline std::string sampleManifest(int entries) {
  std::mt19937_64 random(42);
  morvane::Manifest m;
  m.Version = "2024.03.05-build.1842";
  m.PublishedAt = morvane::os::TimePoint(std::chrono::seconds(1709622489));
  m.Executable = "bin/win64/game.exe";
  m.Files.reserve(static_cast<size_t>(entries));
  for (int i = 0; i < entries; ++i) {
    char path[96];
    std::snprintf(path, sizeof path, "content/paks/region_%03d/chunk_%06d.pak", i % 317, i);
    m.Files.push_back({path, static_cast<int64_t>(random() % (64u << 20)), randomHex(random)});
  }
  m.Files.push_back({m.Executable, 81234567, randomHex(random)});
  m.Launcher = morvane::File{"MorvaneLauncher.exe", 9876543, randomHex(random)};
  auto text = morvane::encodeManifest(m, true);
  if (!text) {
    std::fprintf(stderr, "encode: %s\n", text.error().message().c_str());
    std::exit(1);
  }
  return std::move(*text);
}

}  // namespace bench
