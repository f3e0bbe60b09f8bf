#include "launcher/launcher.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "launcher/describe.hpp"
#include "launcher/install.hpp"
#include "launcher/link_inbox.hpp"
#include "launcher/log.hpp"
#include "launcher/messages.hpp"
#include "launcher/selfupdate.hpp"
#include "os/os.hpp"

namespace morvane {
namespace {

namespace say = launcher_messages;

// In the home folder: the publishedAt of the newest signed release accepted.
constexpr std::string_view newestReleaseFile = "newest-release";
constexpr auto gameStartGrace = std::chrono::milliseconds(1500);

}  // namespace

State readyState() {
  State ready;
  ready.Title = say::readyTitle().text;
  ready.Detail = say::readyDetail().text;
  ready.Progress = 1;
  return ready;
}

launcher::launcher(paths where, std::string_view exe, LauncherConfig config,
                   std::vector<std::string> args, std::string link, const Updater& updater,
                   DoneSignal& done)
    : paths_(std::move(where)),
      exe_(exe),
      config_(std::move(config)),
      args_(std::move(args)),
      link_(std::move(link)),
      updater_(updater),
      done_(done) {}

void launcher::start() {
  uint64_t generation = 0;
  {
    std::lock_guard lock(mu_);
    // Once the home has been handed on, this process writes nothing into it any more.
    if (running_ || ending_) return;
    running_ = true;
    ready_ = false;
    generation = ++generation_;
  }
  const bool started = runs_.start([this, generation](std::stop_token stop) {
    run(stop);
    endRun(generation);
  });
  // No task could be made: nothing runs, so the next press of the retry button may try again.
  if (!started) {
    endRun(generation);
    logLine("cannot start a run");
  }
}

void launcher::endRun(uint64_t generation) {
  std::lock_guard lock(mu_);
  if (generation_ == generation) running_ = false;
}

void launcher::run(std::stop_token stop) {
  // The install record, read once: the version shown, the plan, whether the record still
  // describes the release, and the files the release dropped all come from this reading.
  const installed record = updater_.readState();
  State state;
  state.Title = say::checkingUpdates().text;
  state.Progress = -1;
  state.Version = record.Version;
  state.Site = config_.Site;
  window_->Set(state);

  auto fetched = updater_.Manifest(stop);
  if (!fetched) {
    Error error = fetched.error();
    if (is(error, errc::nothing_published)) {
      error = makeError(errc::nothing_published, say::nothingPublished());
    }
    return fail(say::checkFailed().text, error, state);
  }
  const ValidatedManifest& manifest = *fetched;

  auto replaced = selfUpdate(stop, updater_, exe_, config_, paths_, *manifest);
  if (!replaced) return fail(say::selfUpdateFailed().text, replaced.error(), state);
  if (*replaced) {
    logLine("launcher updated, restarting");
    state.Title = say::restarting().text;
    window_->Set(state);
    const std::vector<std::string> waiting = letGoOfHome();
    auto restarted = relaunch(paths_.Launcher, args_);
    if (!restarted) return fail(say::restartFailed().text, restarted.error(), state);
    // Each waiting link goes to a launcher of its own; the first of them to take the home
    // receives the others' links, as any later launcher's.
    for (const auto& link : waiting) {
      auto handedOn = relaunch(paths_.Launcher, {link});
      if (!handedOn) logLine("cannot hand a link on: " + handedOn.error().message());
    }
    return finish();
  }

  state.Title = say::checkingFiles().text;
  window_->Set(state);
  const std::vector<File> plan = updater_.Plan(*manifest, record);
  const std::string executable = os::releasePathOnDisk(paths_.Game, manifest->Executable);

  if (!plan.empty()) {
    if (os::inUse(executable, paths_.Game)) {
      return fail(say::gameRunningTitle().text, makeError(errc::game_running, say::gameRunning()),
                  state);
    }
    auto applied = download(stop, manifest, plan, record, state);
    if (!applied) return fail(say::updateBroken().text, applied.error(), state);
    logLine("installed " + manifest->Version + ": " + std::to_string(plan.size()) + " files");
  } else if (!describes(record, *manifest)) {
    // Every file is current, yet the record is not: a crash after the last rename, a
    // damaged record or dropped files left behind. An apply with nothing to download
    // removes the dropped files and writes the record.
    auto mended = updater_.Apply(stop, manifest, {}, record, [](const Progress&) {});
    if (!mended) return fail(say::updateBroken().text, mended.error(), state);
    logLine("record of " + manifest->Version + " mended");
  }
  // Only a release in place guards against older ones: one withdrawn before it got here
  // must not keep the player from the release they have.
  updater_.recordAccepted(*manifest);

  state = readyState();
  state.Site = config_.Site;
  state.Version = manifest->Version;
  std::vector<std::string> links;
  {
    std::lock_guard lock(mu_);
    ready_ = true;
    readyState_ = state;
    readyExecutable_ = executable;
    links.swap(handed_);
  }
  if (!link_.empty()) links.insert(links.begin(), link_);
  if (links.empty()) {
    window_->Set(state);
    // Without a view nothing is left to wait for: the user cannot see or close a window.
    if (!window_->hasView()) finish();
    return;
  }
  startGames(stop, executable, links, state);
}

void launcher::startGames(std::stop_token stop, const std::string& executable,
                          const std::vector<std::string>& links, State state) {
  state.Title = say::startingGame().text;
  state.Detail.clear();
  window_->Set(state);
  for (const auto& link : links) {
    auto started = startGame(executable, link);
    if (!started) return fail(say::gameDidNotStart().text, started.error(), state);
  }
  // The window stays a moment so that the player sees the game being started.
  std::mutex mu;
  std::condition_variable_any never;
  std::unique_lock lock(mu);
  never.wait_for(lock, stop, gameStartGrace, [] { return false; });
  finish();
}

bool launcher::takeHandOver(const std::string& link) {
  window_->present();
  std::string executable;
  State state;
  {
    std::lock_guard lock(mu_);
    if (ending_) return false;
    if (link.empty()) return true;
    if (!ready_) {
      handed_.push_back(link);
      return true;
    }
    ++starting_;
    executable = readyExecutable_;
    state = readyState_;
  }
  // Ready: the game folder was found current a moment ago, as for any link of a run.
  state.Title = say::startingGame().text;
  state.Detail.clear();
  window_->Set(state);
  auto started = startGame(executable, link);
  {
    std::lock_guard lock(mu_);
    --starting_;
  }
  started_.notify_all();
  if (!started) {
    fail(say::gameDidNotStart().text, started.error(), state);
    return true;
  }
  const bool closing = runs_.start([this](std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any never;
    std::unique_lock lock(mu);
    never.wait_for(lock, stop, gameStartGrace, [] { return false; });
    finish();
  });
  if (!closing) finish();
  return true;
}

void launcher::stopTakingLinks() {
  std::unique_lock lock(mu_);
  ending_ = true;
  started_.wait(lock, [this] { return starting_ == 0; });
}

size_t launcher::waitingLinks() {
  std::lock_guard lock(mu_);
  return handed_.size();
}

std::vector<std::string> launcher::letGoOfHome() {
  stopTakingLinks();
  if (letGo_) letGo_();
  std::lock_guard lock(mu_);
  return std::exchange(handed_, {});
}

Status launcher::download(std::stop_token stop, const ValidatedManifest& manifest,
                          const std::vector<File>& plan, const installed& record, State& state) {
  const std::string title = record.Version.empty() ? say::downloadingGame().text
                                                   : say::updatingGame(manifest->Version).text;
  const auto startedAt = std::chrono::steady_clock::now();
  // The run's task and the progress task both report near the end; one at a time.
  std::mutex stateMu;
  auto onProgress = [&](const Progress& p) {
    State copy;
    {
      std::lock_guard lock(stateMu);
      state.Title = title;
      state.Progress =
          p.Total > 0 ? static_cast<double>(p.Done) / static_cast<double>(p.Total) : 0.0;
      state.Detail = describe(p, std::chrono::steady_clock::now() - startedAt);
      copy = state;
    }
    window_->Set(copy);
  };
  return updater_.Apply(stop, manifest, plan, record, onProgress);
}

Status launcher::startGame(const std::string& executable, const std::string& link) {
  // A downloaded file arrives without its execute bits.
  auto executableBits = os::makeExecutable(executable);
  if (!executableBits) return executableBits;
  return os::startProcess(executable, {"-backend", config_.Site, link}, paths_.Game);
}

void launcher::fail(std::string_view headline, const Error& error, State state) {
  logLine(std::string(headline) + ": " + error.message());
  state.Title = headline;
  state.Detail = error.message();
  state.Error = true;
  state.CanRetry = true;
  // The run is over once its failure shows: a retry pressed at that very moment
  // must start the next one. Links handed over from now on wait for that run.
  {
    std::lock_guard lock(mu_);
    running_ = false;
    ready_ = false;
  }
  window_->Set(state);
  if (!window_->hasView()) {
    // The box is shown by the main thread once the window's wait ends: GTK belongs to the
    // thread that started it, and the process ends when the player dismisses the box.
    farewell_ = std::string(headline) + ": " + error.message();
    finish();
  }
}

void launcher::finish() {
  stopTakingLinks();
  window_->Close();
  std::call_once(once_, [this] { done_.close(); });
}

// A browser that does not start shows nothing to report to; the button can be pressed again.
void launcher::openSite() { (void)os::openUrl(config_.Site); }

namespace {

// This process's hold on its home: the lock and the inbox behind it. Let go of once, by
// whichever task comes first: the inbox closes before the lock goes, so no sender is
// answered by a launcher that no longer owns the home.
class HomeHold {
 public:
  explicit HomeHold(os::HomeLock lock) : lock_(std::move(lock)) {}
  void setInbox(std::unique_ptr<LinkInbox> inbox) {
    std::lock_guard lock(mu_);
    inbox_ = std::move(inbox);
  }
  void letGo() {
    std::lock_guard lock(mu_);
    if (inbox_) inbox_->close();
    inbox_.reset();
    lock_.release();
  }

 private:
  std::mutex mu_;  // guards both; held while the inbox's task is joined, which never takes it
  os::HomeLock lock_;
  std::unique_ptr<LinkInbox> inbox_;
};

}  // namespace

void startLauncher(const Startup& s, os::HomeLock home) {
  DoneSignal done;
  Updater updater;
  updater.Site = s.config.Site;
  updater.Dir = s.locations.Game;
  updater.Channel = s.config.Channel;
  updater.Log = [](std::string_view line) { logLine(line); };
  if (!s.key.empty()) {
    updater.Key = s.key;
    updater.NewestRecord = os::joinPath(s.locations.Root, std::string(newestReleaseFile));
  }
  launcher record(s.locations, s.exe(), s.config, s.args, s.link, updater, done);
  auto shown =
      newWindow(s.locations.Root, [&record] { record.start(); }, [&record] { record.openSite(); });
  record.setWindow(shown.get());
  HomeHold hold(std::move(home));
  auto inbox = LinkInbox::open(
      s.locations.Root, [&record](const std::string& link) { return record.takeHandOver(link); });
  // Without it the launcher still works; a later one waits for this one to end.
  if (inbox) {
    hold.setInbox(std::move(*inbox));
  } else {
    logLine("no hand-over channel: " + inbox.error().message());
  }
  record.setLetGo([&hold] { hold.letGo(); });
  record.start();
  shown->Run(done);
  record.stopTakingLinks();
  if (const size_t waiting = record.waitingLinks(); waiting > 0) {
    logLine(std::to_string(waiting) + " handed-over links not started: no run became ready");
  }
  hold.letGo();
  // Written before `done` closed, which Run waited for.
  if (!record.farewell().empty()) os::alert(record.farewell());
  closeLog();
  std::fflush(nullptr);
  // Not a return: the locals would go in reverse order, the window before the record
  // whose run may still be storing states in it, the record would make the close wait for
  // that run, and static objects a worker still uses would be destroyed. What the run
  // leaves on the disk the next run repairs.
  std::_Exit(0);
}

}  // namespace morvane
