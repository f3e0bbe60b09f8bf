// Whether the game runs: a process that runs the game's executable, or holds open or has
// mapped a file of the game folder, counts; a process that merely runs elsewhere does not,
// and neither does the asking process itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "os/os.hpp"
#include "tests/support/recorded_run.hpp"
#include "tests/support/temp_dir.hpp"

extern char** environ;

namespace morvane {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// A child process killed and reaped when the test is done with it.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ <= 0) return;
    // The whole group: a script's own children go with it.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

// Runs `argv` in `workDir` as the leader of a process group of its own, with the standard
// streams on the null device (a grandchild left holding the test runner's output would
// keep the runner waiting).
pid_t spawn(const std::vector<std::string>& argv, const std::string& workDir) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  for (int fd = 0; fd < 3; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  if (::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ) != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// A child that opens `path`, maps it when `map` is set (closing the descriptor, so that
// only the mapping remains), says so through a pipe and then waits to be killed.
pid_t holding(const std::string& path, bool map) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) ::_exit(1);
    if (map) {
      if (::mmap(nullptr, 1, PROT_READ, MAP_PRIVATE, fd, 0) == MAP_FAILED) ::_exit(1);
      ::close(fd);
    }
    (void)!::write(ready[1], "k", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c = 0;
  const bool ok = pid > 0 && ::read(ready[0], &c, 1) == 1;
  ::close(ready[0]);
  return ok ? pid : -1;
}

// Whether /proc shows the child's program already replaced by `program`'s image.
bool runs(pid_t pid, const std::string& program) {
  return os::sameFile("/proc/" + std::to_string(pid) + "/exe", program);
}

// Whether the child holds `path` open.
bool holdsOpen(pid_t pid, const std::string& path) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  auto names = os::listDir(fds);
  if (!names) return false;
  for (const auto& name : *names) {
    if (os::sameFile(fds + "/" + name, path)) return true;
  }
  return false;
}

TEST(InUse, TellsTheGameRunningHoweverItWasStarted) {
  TempDir dir;
  const std::string gameDir = dir.file("Game");
  const std::string game = gameDir + "/bin/game";
  const std::string script = gameDir + "/start.sh";
  const std::string data = gameDir + "/data/pack.bin";
  const auto program = os::readFile("/bin/sleep");
  ASSERT_TRUE(program);
  ASSERT_TRUE(os::makeDirs(gameDir + "/bin") && os::makeDirs(gameDir + "/data"));
  ASSERT_TRUE(os::writeFile(game, *program, 0755));
  ASSERT_TRUE(os::writeFile(dir.file("elsewhere"), *program, 0755));
  ASSERT_TRUE(os::writeFile(script, "#!/bin/sh\nsleep 600\n", 0755));
  ASSERT_TRUE(os::writeFile(data, "game data", 0644));

  const struct {
    const char* what;
    std::function<pid_t()> start;
    std::function<bool(pid_t)> ready;
    bool inUse;
  } cases[] = {
      {"a native game", [&] { return spawn({game, "600"}, dir.path()); },
       [&](pid_t pid) { return runs(pid, game); }, true},
      {"a game started by a shell script", [&] { return spawn({"/bin/sh", script}, dir.path()); },
       [&](pid_t pid) { return holdsOpen(pid, script); }, true},
      {"a process that holds a game file open", [&] { return holding(data, false); },
       [](pid_t) { return true; }, true},
      {"a process that has mapped a game file (a loader)", [&] { return holding(data, true); },
       [](pid_t) { return true; }, true},
      {"a process that runs elsewhere, in the game folder",
       [&] { return spawn({dir.file("elsewhere"), "600"}, gameDir); },
       [&](pid_t pid) { return runs(pid, dir.file("elsewhere")); }, false},
  };
  EXPECT_FALSE(os::inUse(game, gameDir)) << "nothing runs yet";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Child child(c.start());
    ASSERT_GT(child.pid(), 0);
    ASSERT_TRUE(test::eventually([&] { return c.ready(child.pid()); }, 20s));
    EXPECT_EQ(os::inUse(game, gameDir), c.inUse);
  }
  EXPECT_FALSE(os::inUse(game, gameDir)) << "every child has ended";
}

TEST(InUse, SeesTheGameThroughAnotherSpellingButNotACopy) {
  TempDir dir;
  const std::string game = dir.file("Game/game");
  const auto program = os::readFile("/bin/sleep");
  ASSERT_TRUE(program);
  ASSERT_TRUE(os::makeDirs(dir.file("Game")));
  ASSERT_TRUE(os::writeFile(game, *program, 0755));
  ASSERT_TRUE(os::writeFile(dir.file("copy of game"), *program, 0755));
  ASSERT_EQ(::symlink(dir.file("Game").c_str(), dir.file("linked").c_str()), 0);
  Child child(spawn({game, "600"}, dir.path()));
  ASSERT_GT(child.pid(), 0);
  ASSERT_TRUE(test::eventually([&] { return runs(child.pid(), game); }, 20s));

  EXPECT_TRUE(os::inUse(dir.path() + "/./Game/game", ""));
  EXPECT_TRUE(os::inUse(dir.file("linked/game"), dir.file("linked")));
  EXPECT_FALSE(os::inUse(dir.file("copy of game"), "")) << "same bytes, another file";
  EXPECT_FALSE(os::inUse(game + std::string(1, '\0') + "x", "")) << "a NUL cuts no path short";
}

TEST(InUse, FalseForWhatNoProcessCanRun) {
  TempDir dir;
  const std::string cases[] = {
      dir.file("missing"),
      dir.file("missing folder/game"),
      dir.path(),
      "",
  };
  for (const auto& path : cases) EXPECT_FALSE(os::inUse(path, dir.file("missing folder"))) << path;
}

}  // namespace
}  // namespace morvane
