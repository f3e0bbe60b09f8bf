// Runs the built morvane-release as a user would, keeping what it writes, for the tests
// of exit statuses, messages and the serve subcommand's life as a process.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "os/os.hpp"
#include "tests/support/temp_dir.hpp"

extern char** environ;

namespace morvane::test {

inline std::string toolPath() { return std::string(MORVANE_BUILD_DIR) + "/morvane-release"; }

// The tool running in the background, its standard output and error going to files.
class ToolProcess {
 public:
  explicit ToolProcess(const std::vector<std::string>& args) {
    std::vector<std::string> argv{toolPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& arg : argv) raw.push_back(arg.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    if (posix_spawn(&pid_, raw[0], &actions, nullptr, raw.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ToolProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      (void)wait();
    }
  }
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  bool started() const noexcept { return pid_ > 0; }
  std::string out() const { return readAll(outPath()); }
  std::string err() const { return readAll(errPath()); }

  // Waits until standard output holds `text`; false after `limit` or when the process ended.
  bool waitForOutput(const std::string& text,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (out().find(text) != std::string::npos) return true;
      int status = 0;
      if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return out().find(text) != std::string::npos;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  void signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
  }

  // Waits for the end; the exit status, -1 when a signal ended it.
  int wait() {
    if (pid_ > 0) {
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return exitCode_;
  }

 private:
  std::string outPath() const { return dir_.file("stdout"); }
  std::string errPath() const { return dir_.file("stderr"); }
  static std::string readAll(const std::string& path) {
    auto text = os::readFile(path);
    return text ? *text : std::string();
  }

  TempDir dir_;
  pid_t pid_ = -1;
  int exitCode_ = -1;
};

struct ToolRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs the tool to its end.
inline ToolRun runTool(const std::vector<std::string>& args) {
  ToolProcess process(args);
  const int code = process.wait();
  return ToolRun{code, process.out(), process.err()};
}

}  // namespace morvane::test
