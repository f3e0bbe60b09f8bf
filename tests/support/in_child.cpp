/*
 * Forks, runs the body in the child with standard error sent to an unlinked temporary file, and
 * reads that file back once the child has ended.
 */
#include "tests/support/in_child.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace morvane::test {

ChildResult inChild(const std::function<int()>& body) {
  char name[] = "/tmp/morvane-child-stderr-XXXXXX";
  // A file takes long output that would fill a pipe and block the child while the parent waits.
  const int errFd = ::mkstemp(name);
  if (errFd < 0) std::abort();
  ::unlink(name);
  // Output still buffered here would be copied by the fork and could be written twice.
  std::fflush(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    ::dup2(errFd, 2);
    int code = 1;
    try {
      code = body();
    } catch (...) {
      code = 99;
    }
    std::fflush(nullptr);
    ::_exit(code);
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  ChildResult result;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  char buffer[4096];
  ::lseek(errFd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(errFd, buffer, sizeof buffer)) > 0;) {
    result.err.append(buffer, static_cast<size_t>(n));
  }
  ::close(errFd);
  return result;
}

}  // namespace morvane::test
