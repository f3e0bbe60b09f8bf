// Runs a piece of a test in a forked child process, for code that keeps process-wide state
// the test must not inherit or leave behind: GLib's cached XDG folders, GTK's one-time
// set-up, the environment.
#pragma once

#include <functional>
#include <string>

namespace morvane::test {

struct ChildResult {
  int exitCode = -1;  // the body's result; -1 when the child died of a signal
  std::string err;    // what the child wrote to standard error
};

// Calls `body` in a child and waits for it. The child ends with the body's result,
// without running the test program's exit handlers. A failed fork aborts the test program.
ChildResult inChild(const std::function<int()>& body);

}  // namespace morvane::test
