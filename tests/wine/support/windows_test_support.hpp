// Small helpers of the Windows test programs: environment variables set for one test,
// the record of the record_args child, and the folder of the test program itself.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvane::test {

// Sets environment variables (of the process, as Win32 sees them) for one test and puts
// the old values back afterwards.
class WindowsEnv {
 public:
  WindowsEnv() = default;
  WindowsEnv(const WindowsEnv&) = delete;
  WindowsEnv& operator=(const WindowsEnv&) = delete;
  ~WindowsEnv();

  WindowsEnv& set(const std::string& name, const std::string& value);
  WindowsEnv& unset(const std::string& name);

 private:
  void remember(const std::string& name);
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

struct ChildRecord {
  std::string workDir;
  std::string streams[3];         // "null", "console", "file", "pipe" or "none"
  std::vector<std::string> argv;  // as CommandLineToArgvW gave it, argv[0] included
};

// The folder that holds the running test program (and record_args.exe beside it).
std::string programFolder();
// record_args.exe beside the test program.
std::string recordArgsProgram();

// Puts the authority of `pemFile` among the machine's trusted roots (of the Wine prefix),
// as an administrator would; whether that worked.
bool trustAuthority(const std::string& pemFile);

// The record at `path` once the child has written it; nothing when it did not appear
// within `timeout`.
std::optional<ChildRecord> waitForRecord(const std::string& path,
                                         std::chrono::milliseconds timeout);

}  // namespace morvane::test
