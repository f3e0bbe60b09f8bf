// Starting a program that lives on without us: the installed launcher, the game, the browser.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "os/os.hpp"

extern char** environ;

namespace morvane::os {
namespace {

class SpawnFileActions {
 public:
  SpawnFileActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { posix_spawnattr_init(&attr_); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

int prepareFiles(SpawnFileActions& actions, const std::string& workDir) {
  posix_spawn_file_actions_t* a = actions.get();
  if (!workDir.empty()) {
    if (int rc = posix_spawn_file_actions_addchdir_np(a, workDir.c_str())) return rc;
  }
  if (int rc = posix_spawn_file_actions_addopen(a, 0, "/dev/null", O_RDONLY, 0)) return rc;
  if (int rc = posix_spawn_file_actions_addopen(a, 1, "/dev/null", O_WRONLY, 0)) return rc;
  if (int rc = posix_spawn_file_actions_addopen(a, 2, "/dev/null", O_WRONLY, 0)) return rc;
  // Handles that some library opened without close-on-exec (a log, a socket) must not
  // stay open in a game that runs for hours after we are gone.
  return posix_spawn_file_actions_addclosefrom_np(a, 3);
}

// A session of its own keeps the child alive when the terminal that started us closes,
// and it starts with default signal handling and nothing blocked, whatever we changed.
int prepareAttributes(SpawnAttributes& attributes) {
  posix_spawnattr_t* a = attributes.get();
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  if (int rc = posix_spawnattr_setsigmask(a, &none)) return rc;
  if (int rc = posix_spawnattr_setsigdefault(a, &all)) return rc;
  return posix_spawnattr_setflags(
      a, static_cast<short>(POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
}

// Collects the child's exit status whenever it comes, so that a child that ends before us
// leaves no zombie; once we are gone, init adopts and reaps it.
void reapLater(pid_t pid) {
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {  // NOLINT(bugprone-empty-catch): nothing to undo
    // Without a thread the child stays a zombie until we end; it runs all the same.
  }
}

}  // namespace

Status startProcess(const std::string& program, const std::vector<std::string>& args,
                    const std::string& workDir) {
  // A bare name is looked up in PATH; a relative path must still name the same file after
  // the child has changed into its working folder.
  const bool searched = program.find('/') == std::string::npos;
  const std::string file = searched ? program : absolutePath(program);
  if (file.empty()) return fail(errnoError(ENOENT, "start", program));

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  SpawnFileActions actions;
  if (int rc = prepareFiles(actions, workDir)) return fail(errnoError(rc, "start", program));
  SpawnAttributes attributes;
  if (int rc = prepareAttributes(attributes)) return fail(errnoError(rc, "start", program));

  pid_t pid = 0;
  const int rc =
      searched
          ? posix_spawnp(&pid, file.c_str(), actions.get(), attributes.get(), argv.data(), environ)
          : posix_spawn(&pid, file.c_str(), actions.get(), attributes.get(), argv.data(), environ);
  if (rc != 0) return fail(errnoError(rc, "start", program));
  reapLater(pid);
  return {};
}

}  // namespace morvane::os
