#include "launcher/launcher.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>

#include "launcher/describe.hpp"
#include "launcher/install.hpp"
#include "launcher/log.hpp"
#include "launcher/selfupdate.hpp"
#include "os/os.hpp"

namespace morvane {
namespace {

constexpr std::string_view kNothingPublished = "на сайте ещё нет игры для скачивания";
constexpr std::string_view kGameRunning = "закрой её — тогда я смогу обновить файлы";
// In the home folder: the publishedAt of the newest signed release accepted.
constexpr std::string_view kNewestRelease = "newest-release";
constexpr auto kGameStartGrace = std::chrono::milliseconds(1500);

}  // namespace

State readyState() {
  State ready;
  ready.Title = "Игра готова";
  ready.Detail = "Войди на сайте и нажми «Играть» — игра откроется отсюда.";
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
    if (running_) return;
    running_ = true;
    generation = ++generation_;
  }
  const bool started = runs_.start([this, generation](std::stop_token stop) {
    run(stop);
    endRun(generation);
  });
  // No task could be made: nothing runs, so the next press of "Повторить" may try again.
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
  state.Title = "Проверяю обновления";
  state.Progress = -1;
  state.Version = record.Version;
  state.Site = config_.Site;
  window_->Set(state);

  auto manifest = updater_.Manifest(stop);
  if (!manifest) {
    Error error = manifest.error();
    if (is(error, errc::nothing_published)) {
      error = makeError(errc::nothing_published, std::string(kNothingPublished));
    }
    return fail("Не получилось проверить обновления", error, state);
  }

  auto replaced = selfUpdate(stop, updater_, exe_, config_, paths_, *manifest);
  if (!replaced) return fail("Не получилось обновить лаунчер", replaced.error(), state);
  if (*replaced) {
    logLine("launcher updated, restarting");
    state.Title = "Лаунчер обновлён, перезапускаюсь";
    window_->Set(state);
    auto restarted = relaunch(paths_.Launcher, args_);
    if (!restarted) return fail("Не получилось перезапустить лаунчер", restarted.error(), state);
    return finish();
  }

  state.Title = "Проверяю файлы игры";
  window_->Set(state);
  const std::vector<File> plan = updater_.Plan(*manifest, record);
  const std::string executable = os::releasePathOnDisk(paths_.Game, manifest->Executable);

  if (!plan.empty()) {
    if (os::inUse(executable, paths_.Game)) {
      return fail("Игра запущена", makeError(errc::game_running, std::string(kGameRunning)), state);
    }
    auto applied = download(stop, *manifest, plan, record, state);
    if (!applied) return fail("Обновление прервалось", applied.error(), state);
    logLine("installed " + manifest->Version + ": " + std::to_string(plan.size()) + " files");
  } else if (!describes(record, *manifest)) {
    // Every file is current, yet the record is not: a crash after the last rename, a
    // damaged record or dropped files left behind. An apply with nothing to download
    // removes the dropped files and writes the record.
    auto mended = updater_.Apply(stop, *manifest, {}, record, [](const Progress&) {});
    if (!mended) return fail("Обновление прервалось", mended.error(), state);
    logLine("record of " + manifest->Version + " mended");
  }

  state = readyState();
  state.Site = config_.Site;
  state.Version = manifest->Version;
  if (link_.empty()) {
    window_->Set(state);
    // Without a view nothing is left to wait for: the user cannot see or close a window.
    if (!window_->hasView()) finish();
    return;
  }

  state.Title = "Запускаю игру";
  state.Detail.clear();
  window_->Set(state);
  auto started = startGame(executable);
  if (!started) return fail("Игра не запустилась", started.error(), state);
  // The window stays a moment so that the player sees the game being started.
  std::mutex mu;
  std::condition_variable_any never;
  std::unique_lock lock(mu);
  never.wait_for(lock, stop, kGameStartGrace, [] { return false; });
  finish();
}

Status launcher::download(std::stop_token stop, const Manifest& manifest,
                          const std::vector<File>& plan, const installed& record, State& state) {
  const std::string title = record.Version.empty()
                                ? std::string("Скачиваю игру")
                                : "Обновляю игру до версии " + manifest.Version;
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

Status launcher::startGame(const std::string& executable) {
  // A downloaded file arrives without its execute bits.
  auto executableBits = os::makeExecutable(executable);
  if (!executableBits) return executableBits;
  return os::startProcess(executable, {"-backend", config_.Site, link_}, paths_.Game);
}

void launcher::fail(std::string_view headline, const Error& error, State state) {
  logLine(std::string(headline) + ": " + error.message());
  state.Title = headline;
  state.Detail = error.message();
  state.Error = true;
  state.CanRetry = true;
  // The run is over once its failure shows: a "Повторить" pressed at that very moment
  // must start the next one.
  {
    std::lock_guard lock(mu_);
    running_ = false;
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
  window_->Close();
  std::call_once(once_, [this] { done_.close(); });
}

void launcher::openSite() { (void)os::openUrl(config_.Site); }

void startLauncher(const startup& s) {
  DoneSignal done;
  Updater updater;
  updater.Site = s.config.Site;
  updater.Dir = s.Paths.Game;
  updater.Channel = s.config.Channel;
  if (!s.key.empty()) {
    updater.Key = s.key;
    updater.NewestRecord = os::joinPath(s.Paths.Root, std::string(kNewestRelease));
  }
  launcher record(s.Paths, s.exe(), s.config, s.args, s.link, updater, done);
  auto shown = newWindow(
      s.Paths.Root, [&record] { record.start(); }, [&record] { record.openSite(); });
  record.setWindow(shown.get());
  record.start();
  shown->Run(done);
  // Written before `done` closed, which Run waited for.
  if (!record.farewell().empty()) os::alert(record.farewell());
  closeLog();
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace morvane
