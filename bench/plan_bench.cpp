// Plan over an up-to-date game folder, against the floor any plan must pay: a status query
// of every file plus reading the state file's bytes.
//
//   plan_bench [files] [runs]      (defaults: 100000 files, 5 runs)
//
// The folder holds `files` small files in folders of 1,000, with a state file written by
// writeState, so Plan settles every file from its status and record and hashes nothing.
// The peer stats the same paths (built beforehand) and reads the state file. Both run
// `runs` times, interleaved, after one warm-up each with a warm page cache; the medians
// and Plan's ratio to the peer are printed.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "os/os.hpp"
#include "release/hash.hpp"
#include "release/updater.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "plan_bench: %s\n", what.c_str());
  std::exit(1);
}

morvane::Manifest layOut(const std::string& dir, int files) {
  morvane::Manifest manifest;
  manifest.Version = "bench";
  manifest.Executable = "bin/game";
  manifest.Files.reserve(static_cast<size_t>(files));
  for (int i = 0; i < files; ++i) {
    char path[64];
    std::snprintf(path, sizeof path, "data/pack_%03d/item_%06d.bin", i / 1000, i);
    if (i % 1000 == 0) {
      if (auto made =
              morvane::os::makeDirs(morvane::os::parentPath(morvane::os::joinPath(dir, path)));
          !made) {
        die(made.error().message());
      }
    }
    const std::string content =
        "file " + std::to_string(i) + std::string(static_cast<size_t>(i % 200), 'x');
    if (auto written = morvane::os::writeFile(morvane::os::joinPath(dir, path), content, 0644);
        !written) {
      die(written.error().message());
    }
    manifest.Files.push_back(
        {path, static_cast<int64_t>(content.size()), morvane::sha256Hex(content)});
  }
  return manifest;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  char pattern[] = "/tmp/plan-bench.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) die("mkdtemp failed");
  const std::string dir = pattern;

  const morvane::Manifest manifest = layOut(dir, files);
  const morvane::Updater updater{.Dir = dir};
  if (auto written = updater.writeState(manifest); !written) die(written.error().message());
  const std::string stateFile = morvane::os::joinPath(dir, morvane::stateFileName);

  std::vector<std::string> paths;
  paths.reserve(manifest.Files.size());
  for (const auto& f : manifest.Files) paths.push_back(updater.localPath(f.Path));

  const auto plan = [&] {
    const auto start = Clock::now();
    const auto planned = updater.Plan(manifest);
    const double ms = millisSince(start);
    if (!planned.empty()) die("the folder is up to date, yet Plan listed " + planned.front().Path);
    return ms;
  };
  const auto walk = [&] {
    const auto start = Clock::now();
    auto text = morvane::os::readFile(stateFile);
    if (!text) die(text.error().message());
    int64_t total = 0;
    for (const auto& path : paths) {
      struct stat info{};
      if (::stat(path.c_str(), &info) != 0) die("stat " + path);
      total += info.st_size;
    }
    const double ms = millisSince(start);
    if (total != manifest.Size()) die("sizes do not add up");
    return ms;
  };

  plan();
  walk();
  std::vector<double> planTimes, walkTimes;
  for (int r = 0; r < runs; ++r) {
    planTimes.push_back(plan());
    walkTimes.push_back(walk());
  }

  std::error_code ec;
  const auto stateBytes = std::filesystem::file_size(stateFile, ec);
  std::filesystem::remove_all(dir, ec);

  const double planMs = median(planTimes);
  const double walkMs = median(walkTimes);
  std::printf("files %d, state file %.1f MiB, runs %d (medians)\n", files,
              static_cast<double>(stateBytes) / 1048576.0, runs);
  std::printf("Plan                      %8.1f ms\n", planMs);
  std::printf("stat walk + state read    %8.1f ms\n", walkMs);
  std::printf("ratio Plan / walk         %8.2f  (goal <= 2.00, Plan under 1000 ms)\n",
              planMs / walkMs);
  return 0;
}
