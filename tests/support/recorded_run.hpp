// Reading what the record_args child program wrote about its own start.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace morvane::test {

struct RecordedRun {
  long pid = 0;
  long parentPid = 0;
  long sessionId = 0;
  std::string workDir;
  std::array<std::string, 3> streams;  // where fds 0, 1 and 2 lead
  std::vector<std::string> argv;       // argv[0] included
};

// The record_args program in the build folder.
std::string recordArgsProgram();

// The record at `path` as it is now; nothing when it is missing or cannot be read.
std::optional<RecordedRun> readRecord(const std::string& path);

// The record at `path` once the child has written it; nothing when it did not appear
// within `timeout` or cannot be read.
std::optional<RecordedRun> waitForRecord(const std::string& path,
                                         std::chrono::milliseconds timeout);

// Waits until `pred` holds, checking every 20 ms; whether it held within `timeout`.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace morvane::test
