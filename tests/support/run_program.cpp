/*
 * Starts a program with posix_spawn, polls until it ends or the time-out passes, and returns its
 * exit code with what it wrote to standard error. Standard error goes to a temporary file, not a
 * pipe, so a child that writes a lot cannot block while this process is still waiting for its
 * exit. The file is unlinked right after it is made and lives on through its descriptor; it is
 * read once the child has been reaped.
 */
#include "tests/support/run_program.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

extern char** environ;

namespace morvane::test {
namespace {

std::vector<std::string> environmentWith(
    const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    // Names in `changes` are left out here whether they have a value or not; the loop below adds
    // back those with one. So a name is not listed twice, and std::nullopt removes it.
    if (!changes.contains(name)) out.push_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (value) out.push_back(name + "=" + *value);
  }
  return out;
}

// The pointers lead into `texts` itself, which must stay alive and unchanged until the spawn is
// done. The closing null is what ends argv and envp for the child.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::optional<std::string>>& env,
                      std::chrono::milliseconds timeout, const std::string& workDir) {
  ProgramRun run;
  char name[] = "/tmp/morvane-run-stderr-XXXXXX";
  const int errFd = ::mkstemp(name);
  if (errFd < 0) std::abort();
  ::unlink(name);

  std::vector<std::string> argTexts = {program};
  argTexts.insert(argTexts.end(), args.begin(), args.end());
  std::vector<std::string> envTexts = environmentWith(env);
  auto argv = pointersTo(argTexts);
  auto envp = pointersTo(envTexts);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, errFd, 2);
  if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number. No child exists then, so there is nothing to wait for,
  // and exitCode keeps its -1 with timedOut false.
  if (rc != 0) {
    ::close(errFd);
    run.err = "cannot start " + program;
    return run;
  }

  const auto until = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    // Asked before the clock is looked at, so a child that has already ended counts as finished
    // even when the deadline has passed too.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() >= until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      run.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  run.exitCode = !run.timedOut && WIFEXITED(status) ? WEXITSTATUS(status) : -1;

  // The child's descriptor 2 is a duplicate of errFd and shares its file offset, which its writes
  // have moved to the end. Without going back to 0 the loop would read nothing.
  char buffer[4096];
  ::lseek(errFd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(errFd, buffer, sizeof buffer)) > 0;) {
    run.err.append(buffer, static_cast<size_t>(n));
  }
  ::close(errFd);
  return run;
}

}  // namespace morvane::test
