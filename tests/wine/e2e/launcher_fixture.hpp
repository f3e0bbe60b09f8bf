// What the end-to-end runs of the built MorvaneLauncher.exe under Wine share: the nginx
// site of the test fixture, a release published on it, the launcher as the site hands it
// out, and a temporary home for it.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "os/os.hpp"
#include "os/windows/command_line.hpp"
#include "os/windows/wide.hpp"
#include "release/hash.hpp"
#include "release/manifest.hpp"
#include "release/trailer.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/wine/support/windows_test_support.hpp"

namespace morvane::test {

using namespace std::chrono_literals;

inline std::string tlsDir() { return "Z:" MORVANE_WINE_TLS_DIR; }
inline std::string siteRoot() { return tlsDir() + "/static"; }

// The fixture's nginx site; `path` is a folder of it that the site serves the same files
// under ("/slow" serves them at a quarter of a megabyte a second).
inline std::string siteUrl(const std::string& path = "") {
  auto port = os::readFile(tlsDir() + "/static.port");
  if (!port) return std::string();
  while (!port->empty() && (port->back() == '\n' || port->back() == '\r')) port->pop_back();
  return "https://127.0.0.1:" + *port + path;
}

// Starts `program` with `args`; the process handle, or nothing.
inline HANDLE startProgram(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::wstring> wide;
  for (const auto& a : args) wide.push_back(os::toWide(a));
  std::wstring line = os::commandLine(os::toWide(program), wide);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(os::toWide(program).c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    return nullptr;
  }
  CloseHandle(process.hThread);
  return process.hProcess;
}

// Waits for `process` and closes its handle; its exit code, or nothing after `timeout`
// (then it is ended).
inline std::optional<DWORD> waitForExit(HANDLE process, std::chrono::milliseconds timeout) {
  std::optional<DWORD> code;
  if (WaitForSingleObject(process, static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0) {
    DWORD exit = 0;
    GetExitCodeProcess(process, &exit);
    code = exit;
  } else {
    TerminateProcess(process, 1);
  }
  CloseHandle(process);
  return code;
}

// Runs `program` with `args` and waits for it; its exit code, or nothing after `timeout`.
inline std::optional<DWORD> runAndWait(const std::string& program,
                                       const std::vector<std::string>& args,
                                       std::chrono::milliseconds timeout) {
  HANDLE process = startProgram(program, args);
  if (process == nullptr) return std::nullopt;
  return waitForExit(process, timeout);
}

class WindowsLauncherEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    site = siteUrl();
    ASSERT_FALSE(site.empty()) << "the nginx site of the test fixture is not running";
    ASSERT_TRUE(test::trustAuthority(tlsDir() + "/trusted-ca.pem"));
    home = work.file("Morvane Home");
    record = work.file("game-started");
    env.set("MORVANE_LAUNCHER_HOME", home);
    env.set("MORVANE_RECORD_ARGS", record);
  }

  // Blobs first, the manifest last, as the publishing tool does.
  void publish(const std::string& version,
               const std::vector<std::pair<std::string, std::string>>& files) {
    ASSERT_TRUE(os::makeDirs(siteRoot() + "/game/blobs"));
    ASSERT_TRUE(os::makeDirs(siteRoot() + "/api/v1/game"));
    Manifest m;
    m.Version = version;
    m.PublishedAt =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    m.Executable = "bin/game.exe";
    for (const auto& [path, content] : files) {
      File f{path, static_cast<int64_t>(content.size()), sha256Hex(content)};
      ASSERT_TRUE(os::writeFile(siteRoot() + "/game/blobs/" + f.SHA256, content, 0644));
      m.Files.push_back(f);
    }
    auto text = encodeManifest(m, true);
    ASSERT_TRUE(text) << text.error().message();
    ASSERT_TRUE(os::writeFile(siteRoot() + "/api/v1/game/manifest", *text, 0644));
  }

  // The launcher as the site hands it out: the build with the site's trailer.
  std::string download() {
    auto build = os::readFile("Z:" MORVANE_BUILD_DIR "/MorvaneLauncher.exe");
    EXPECT_TRUE(build);
    auto stamped = AppendConfig(*build, LauncherConfig{site});
    EXPECT_TRUE(stamped);
    const std::string path = work.file("Downloads/MorvaneLauncher.exe");
    EXPECT_TRUE(os::makeDirs(work.file("Downloads")));
    EXPECT_TRUE(os::writeFile(path, *stamped, 0755));
    return path;
  }

  test::TempDir work;
  test::WindowsEnv env;
  std::string site;
  std::string home;
  std::string record;
};

}  // namespace morvane::test
