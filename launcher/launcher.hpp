// The launcher run: one pass from the update check to the game's start, on a task of its
// own, reporting every stage to the status window. The `launcher` record lives for the
// whole process and holds what a run needs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/paths.hpp"
#include "launcher/startup.hpp"
#include "launcher/task_group.hpp"
#include "launcher/ui/done_signal.hpp"
#include "launcher/ui/state.hpp"
#include "launcher/ui/window.hpp"
#include "os/home_lock.hpp"
#include "release/trailer.hpp"
#include "release/updater.hpp"

namespace morvane {

// The state the run ends on when no link was given.
State readyState();

class launcher {
 public:
  // `exe` is the bare executable and must outlive the record; so must `updater` and `done`.
  launcher(paths where, std::string_view exe, LauncherConfig config, std::vector<std::string> args,
           std::string link, const Updater& updater, DoneSignal& done);
  launcher(const launcher&) = delete;
  launcher& operator=(const launcher&) = delete;

  // Set once, before the first start.
  void setWindow(window* w) { window_ = w; }
  // Set once, before the first start: ends this process's hold on the home (no more
  // hand-overs reach it, the lock is released). Called before a restart hands the home on.
  void setLetGo(std::function<void()> letGo) { letGo_ = std::move(letGo); }

  // A link from a launcher started after this one, or (empty) its request to come
  // forward; on the inbox's task. Brings the window forward; the game is started with the
  // link at once when the last run is in the ready state, else once a run reaches it (a
  // failed run keeps it for the next one). False when this launcher is ending: the sender
  // then takes the home itself.
  bool takeHandOver(const std::string& link);
  // Takes no more links and waits for the games being started for links already taken.
  // Any task, any number of times; not from takeHandOver.
  void stopTakingLinks();
  // Links taken but not started yet (no run has reached the ready state since).
  size_t waitingLinks();

  // Begins a run on a task of its own unless one is going on; returns at once. A run that
  // has shown its failure no longer counts as going on.
  void start();
  // The pass itself, run steps 1 to 7 of docs/architecture.md; returns once it reached its
  // last stage or failed.
  void run(std::stop_token stop);
  // Turns a failure into the failure screen (or, without a view, a warning box and the end).
  void fail(std::string_view headline, const Error& error, State state);
  // Ends the window and releases the main thread; any task, any number of times.
  void finish();
  // Opens the site in the default browser; failures are ignored.
  void openSite();

  // Without a view: the failure to show in a warning box once the window's wait is over,
  // empty when the run did not fail. Read only after `done` has closed.
  const std::string& farewell() const noexcept { return farewell_; }

 private:
  // Starts the game with "-backend", the site and `link`; working folder the game folder.
  Status startGame(const std::string& executable, const std::string& link);
  // Starts the game with each link, then closes the window after a moment.
  void startGames(std::stop_token stop, const std::string& executable,
                  const std::vector<std::string>& links, State state);
  // Hands the home on before a restart; gives the links that were waiting.
  std::vector<std::string> letGoOfHome();
  // Runs Apply with a progress callback that words every report for the window.
  Status download(std::stop_token stop, const ValidatedManifest& manifest,
                  const std::vector<File>& plan, const installed& record, State& state);

  const paths paths_;
  const std::string_view exe_;
  const LauncherConfig config_;
  const std::vector<std::string> args_;
  const std::string link_;
  const Updater& updater_;
  window* window_ = nullptr;
  DoneSignal& done_;

  // Clears the running flag when run `generation` still holds it.
  void endRun(uint64_t generation);

  std::function<void()> letGo_;

  std::mutex mu_;  // guards running_, generation_ and the hand-over fields below
  bool running_ = false;
  uint64_t generation_ = 0;  // counts the runs started
  // Hand-overs. ready_: the last run reached the ready state and has not been left since;
  // readyState_ and readyExecutable_ are what it showed and would start. ending_: no link
  // is taken any more. starting_: games being started for links taken while ready.
  std::vector<std::string> handed_;
  bool ready_ = false;
  bool ending_ = false;
  int starting_ = 0;
  State readyState_;
  std::string readyExecutable_;
  std::condition_variable started_;  // starting_ went down
  std::once_flag once_;
  std::string farewell_;  // written by the run's task before it closes `done`
  // Last: destroyed first, so a run still going on is stopped and joined while every
  // other member is still there. That holds for an owner that destroys the record (the
  // tests do); the launcher's own process never does, it ends in startLauncher.
  TaskGroup runs_;
};

// Start-up steps 13 to 18 (docs/architecture.md): the launcher record, its updater and
// window, the inbox for the launchers started after this one, the first run, and the UI
// loop on this (the main) thread until the window ends. `home` is the home's lock, held
// until then. Then the home is let go of, the log closed, the C streams flushed, and the
// process ends with std::_Exit(0): no destructor runs, of the record, the window, the
// updater or any static object. A run or download still going on is not waited for and
// stops with the process; nothing it uses is destroyed while it runs.
[[noreturn]] void startLauncher(const Startup& s, os::HomeLock home);

}  // namespace morvane
