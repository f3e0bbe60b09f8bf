// The check that the game is not running, as it runs before every update, against the
// usual tool for the same question: `fuser -s` over the game's files, which reads the same
// /proc entries of every process.
//
//   in_use_bench [processes] [runs]      (defaults: 300 processes, 9 runs)
//
// `processes` children (sleep) run elsewhere for the whole measurement, so every /proc
// entry is looked into and none matches: the check's worst case. Both tools run `runs`
// times, interleaved; the medians and the ratio are printed.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "os/os.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

pid_t spawnSleep() {
  char sleepPath[] = "/bin/sleep";
  char seconds[] = "600";
  char* argv[] = {sleepPath, seconds, nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, sleepPath, nullptr, nullptr, argv, environ) != 0) return -1;
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  const int processes = argc > 1 ? std::atoi(argv[1]) : 300;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 9;

  char folder[] = "/tmp/in-use-bench-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return 1;
  const std::string gameDir = std::string(folder) + "/Game";
  const std::string game = gameDir + "/game";
  (void)morvane::os::makeDirs(gameDir);
  (void)morvane::os::writeFile(game, "#!/bin/sh\n", 0755);
  (void)morvane::os::writeFile(gameDir + "/data.pak", "data", 0644);

  std::vector<pid_t> children;
  for (int i = 0; i < processes; ++i) {
    const pid_t pid = spawnSleep();
    if (pid > 0) children.push_back(pid);
  }
  auto procs = morvane::os::listDir("/proc");
  std::printf("%zu children running, %zu entries in /proc\n", children.size(),
              procs ? procs->size() : 0);

  const std::string peer = "fuser -s '" + game + "' '" + gameDir + "/data.pak' 2>/dev/null";
  std::vector<double> ours, theirs;
  for (int r = 0; r < runs; ++r) {
    auto start = Clock::now();
    const bool busy = morvane::os::inUse(game, gameDir);
    ours.push_back(millisSince(start));
    if (busy) std::printf("unexpected: in use\n");
    start = Clock::now();
    (void)std::system(peer.c_str());
    theirs.push_back(millisSince(start));
  }
  std::printf("inUse    median %.1f ms\n", median(ours));
  std::printf("fuser -s median %.1f ms\n", median(theirs));
  std::printf("ratio inUse/fuser %.2f\n", median(ours) / median(theirs));

  for (pid_t pid : children) ::kill(pid, SIGKILL);
  for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
  (void)morvane::os::removeAll(folder);
}
