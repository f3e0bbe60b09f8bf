// Runs a program to its end, as a user would start it, with an environment of the test's
// choosing, and keeps what it wrote to standard error.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace morvane::test {

struct ProgramRun {
  int exitCode = -1;  // -1 when it died of a signal or was killed after the time-out
  bool timedOut = false;
  std::string err;
};

// The environment: this process's own, each name in `env` set to its value (an absent
// value, std::nullopt, removes the name). Standard input and output are the null device.
// A program still running after `timeout` is killed. It starts in `workDir`, or in this
// process's working folder when that is empty.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::optional<std::string>>& env,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30),
                      const std::string& workDir = {});

}  // namespace morvane::test
