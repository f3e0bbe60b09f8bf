// Decoding and validating a large manifest, against Python's json module on the same file.
//
//   manifest_decode_bench [entries] [runs]      (defaults: 100000 entries, 5 runs)
//
// Each measurement is a process of its own, so that its peak memory (wait4's ru_maxrss)
// belongs to that work alone: this program started again with --decode FILE, and
// python3 -c 'import json,sys; json.load(open(sys.argv[1]))' FILE. The median of the
// runs is printed, with the ratio of our time to Python's.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/sample_manifest.hpp"
#include "bench/timing.hpp"
#include "os/os.hpp"
#include "release/manifest.hpp"
#include "release/release_rule.hpp"

extern char** environ;

namespace {

using bench::Clock;
using bench::median;
using bench::millisSince;

// The measured work: the body as the HTTP client hands it over, then decode and validate.
int decodeFile(const char* path) {
  auto body = morvane::os::readFile(path);
  if (!body) {
    std::fprintf(stderr, "%s\n", body.error().message().c_str());
    return 1;
  }
  const auto start = Clock::now();
  auto manifest = morvane::decodeManifest(*body);
  if (!manifest) {
    std::fprintf(stderr, "decode: %s\n", manifest.error().message().c_str());
    return 1;
  }
  const auto valid = morvane::checkReleaseRule(*manifest);
  const double ms = millisSince(start);
  if (!valid) {
    std::fprintf(stderr, "validate: %s\n", valid.error().message().c_str());
    return 1;
  }
  std::printf("%.3f %zu\n", ms, manifest->Files.size());
  return 0;
}

struct Run {
  double wallMs = 0;
  double peakMiB = 0;
  std::string output;
};

// Starts argv, collects its standard output, and takes its wall time and peak memory.
Run runProcess(const std::vector<std::string>& args) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const auto start = Clock::now();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  if (rc != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
    std::exit(1);
  }
  Run run;
  char buf[256];
  ssize_t n;
  while ((n = read(pipeFds[0], buf, sizeof buf)) > 0)
    run.output.append(buf, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  struct rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.wallMs = millisSince(start);
  run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0]);
    std::exit(1);
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--decode") return decodeFile(argv[2]);

  const int entries = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::string file = "/tmp/manifest_decode_bench." + std::to_string(getpid()) + ".json";
  const std::string text = bench::sampleManifest(entries);
  if (auto written = morvane::os::writeFile(file, text, 0644); !written) {
    std::fprintf(stderr, "%s\n", written.error().message().c_str());
    return 1;
  }
  auto self = morvane::os::executablePath();
  if (!self) return 1;

  std::vector<double> decodeMs, oursWall, oursPeak, pyWall, pyPeak;
  for (int i = 0; i < runs; ++i) {
    const Run ours = runProcess({*self, "--decode", file});
    decodeMs.push_back(std::atof(ours.output.c_str()));
    oursWall.push_back(ours.wallMs);
    oursPeak.push_back(ours.peakMiB);
    const Run py =
        runProcess({"python3", "-c", "import json,sys; json.load(open(sys.argv[1]))", file});
    pyWall.push_back(py.wallMs);
    pyPeak.push_back(py.peakMiB);
  }
  std::remove(file.c_str());

  std::printf("manifest: %d entries, %.1f MiB of JSON, median of %d runs\n", entries + 1,
              static_cast<double>(text.size()) / (1 << 20), runs);
  std::printf("decode+validate in process:     %8.1f ms   (goal < 300 ms)\n", median(decodeMs));
  std::printf("ours, whole process:            %8.1f ms   peak %6.1f MiB (goal < 100 MB)\n",
              median(oursWall), median(oursPeak));
  std::printf("python3 json.load, whole process: %6.1f ms   peak %6.1f MiB\n", median(pyWall),
              median(pyPeak));
  std::printf("ratio ours/python (whole process time): %.2f\n", median(oursWall) / median(pyWall));
  return 0;
}
