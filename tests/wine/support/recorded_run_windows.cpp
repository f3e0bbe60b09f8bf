// What record_args.exe wrote about its own start: its working folder, where its standard
// streams lead ("null", "console", "file", "pipe" or "none") and its arguments as
// CommandLineToArgvW gave them. Windows has no sessions to record.
#include <thread>

#include "os/os.hpp"
#include "tests/support/recorded_run.hpp"
#include "tests/wine/support/windows_test_support.hpp"

namespace morvane::test {

std::string recordArgsProgram() { return os::joinPath(programFolder(), "record_args.exe"); }

std::optional<RecordedRun> readRecord(const std::string& path) {
  auto text = os::readFile(path);
  if (!text) return std::nullopt;
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t end; (end = text->find('\0', start)) != std::string::npos; start = end + 1) {
    fields.push_back(text->substr(start, end - start));
  }
  if (fields.size() < 4) return std::nullopt;
  RecordedRun record;
  record.workDir = fields[0];
  for (size_t i = 0; i < 3; ++i) record.streams[i] = fields[1 + i];
  record.argv.assign(fields.begin() + 4, fields.end());
  return record;
}

std::optional<RecordedRun> waitForRecord(const std::string& path,
                                         std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (os::statFile(path)) return readRecord(path);
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace morvane::test
