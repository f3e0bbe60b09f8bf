// The benchmark driver for Apply.
//
//   apply_bench make-site <site-folder> <count> <size>
//       writes <count> blobs of <size> random bytes under game/blobs/, the manifest at
//       api/v1/game/manifest and the blob addresses' paths, one a line, in blobs.txt
//   apply_bench apply <site-url> <game-folder> <workers>
//       fetches the manifest, plans and applies it; prints the apply's wall time and the
//       process's peak resident memory as "key=value" lines
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "os/os.hpp"
#include "release/hash.hpp"
#include "release/manifest.hpp"
#include "release/updater.hpp"

namespace {

using morvane::File;
using morvane::Manifest;
using morvane::Updater;

int usage() {
  std::fprintf(stderr,
               "usage: apply_bench make-site <site-folder> <count> <size>\n"
               "       apply_bench apply <site-url> <game-folder> <workers>\n");
  return 2;
}

int failed(const morvane::Error& error) {
  std::fprintf(stderr, "apply_bench: %s\n", error.message().c_str());
  return 1;
}

// Random bytes, one buffer reused for every blob so that making a large site stays cheap.
void fillRandom(std::string& buffer, std::mt19937_64& random) {
  for (size_t i = 0; i + 8 <= buffer.size(); i += 8) {
    const uint64_t word = random();
    std::memcpy(buffer.data() + i, &word, 8);
  }
  for (size_t i = buffer.size() / 8 * 8; i < buffer.size(); ++i) {
    buffer[i] = static_cast<char>(random());
  }
}

int makeSite(const std::string& site, long count, long size) {
  const std::string blobs = site + "/game/blobs";
  if (auto made = morvane::os::makeDirs(blobs); !made) return failed(made.error());
  if (auto made = morvane::os::makeDirs(site + "/api/v1/game"); !made) return failed(made.error());
  std::mt19937_64 random(20240601);
  std::string bytes(static_cast<size_t>(size), '\0');
  Manifest manifest;
  manifest.Version = "bench";
  std::string list;
  for (long i = 0; i < count; ++i) {
    fillRandom(bytes, random);
    const std::string sha = morvane::sha256Hex(bytes);
    if (auto written = morvane::os::writeFile(blobs + "/" + sha, bytes, 0644); !written) {
      return failed(written.error());
    }
    char path[64];
    std::snprintf(path, sizeof path, "d%03ld/f%06ld.bin", i / 100, i);
    manifest.Files.push_back(File{.Path = path, .Size = size, .SHA256 = sha});
    list += "/game/blobs/" + sha + "\n";
  }
  manifest.Executable = manifest.Files.empty() ? "game.exe" : manifest.Files.front().Path;
  auto text = morvane::encodeManifest(manifest, false);
  if (!text) return failed(text.error());
  if (auto written = morvane::os::writeFile(site + "/api/v1/game/manifest", *text, 0644);
      !written) {
    return failed(written.error());
  }
  if (auto written = morvane::os::writeFile(site + "/blobs.txt", list, 0644); !written) {
    return failed(written.error());
  }
  return 0;
}

int apply(const std::string& siteUrl, const std::string& dir, int workers) {
  const Updater updater{
      .Site = siteUrl, .Dir = dir, .Channel = "", .Client = nullptr, .Workers = workers};
  auto manifest = updater.Manifest({});
  if (!manifest) return failed(manifest.error());
  const std::vector<File> plan = updater.Plan(*manifest);

  const auto start = std::chrono::steady_clock::now();
  auto applied = updater.Apply({}, *manifest, plan, [](const morvane::Progress&) {});
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!applied) return failed(applied.error());

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("files=%zu\nbytes=%lld\napply_seconds=%.3f\npeak_rss_kib=%ld\n", plan.size(),
              static_cast<long long>(manifest->manifest().Size()), took.count(), usage.ru_maxrss);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "make-site") {
    return makeSite(args[1], std::atol(args[2].c_str()), std::atol(args[3].c_str()));
  }
  if (args.size() == 4 && args[0] == "apply") {
    return apply(args[1], args[2], std::atoi(args[3].c_str()));
  }
  return usage();
}
