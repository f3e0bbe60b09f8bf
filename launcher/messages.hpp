// Every text the launcher itself puts before the player: the run's headlines and details,
// its failures' headlines, the errors it makes and the alerts of its start-up, each built
// here and nowhere else. Each carries its entry's id, so that tests ask which text came
// (is(error, LauncherMessage::...)) rather than read its words. The status window's own
// labels are launcher/ui/status_texts.hpp's, and the updater's texts release/messages.hpp's.
#pragma once

#include <string_view>
#include <system_error>

#include "base/error.hpp"

namespace morvane {

// Append only: values are never renumbered. A new entry goes last, with its name in
// messages.cpp's entryNames.
enum class LauncherMessage {
  // the run's headlines and details
  readyTitle = 1,
  readyDetail,
  checkingUpdates,
  restarting,
  checkingFiles,
  downloadingGame,
  updatingGame,
  startingGame,
  // a failed run's headlines
  checkFailed,
  selfUpdateFailed,
  restartFailed,
  gameRunningTitle,
  updateBroken,
  gameDidNotStart,
  // errors of the launcher's own
  nothingPublished,
  gameRunning,
  newLauncherCorrupt,
  newLauncherNotDownloaded,
  noSpaceForLauncher,
  // start-up alerts
  noSiteSettings,
  installFailed,
  holderSilent,
  // the download's progress line (describe.hpp puts it together)
  progressAmount,
  reusedAmount,
  progressRate,
  progressRemaining,
};

const std::error_category& launcherMessageCategory() noexcept;
std::error_code make_error_code(LauncherMessage id) noexcept;

namespace launcher_messages {

Message readyTitle();
Message readyDetail();
Message checkingUpdates();
Message restarting();
Message checkingFiles();
// The download's headline: the first install's, or an update's to `version`.
Message downloadingGame();
Message updatingGame(std::string_view version);
Message startingGame();

Message checkFailed();
Message selfUpdateFailed();
Message restartFailed();
Message gameRunningTitle();
Message updateBroken();
Message gameDidNotStart();

Message nothingPublished();
Message gameRunning();
Message newLauncherCorrupt();
// `statusLine` as net/http.hpp's statusLine() writes it: "404 Not Found".
Message newLauncherNotDownloaded(std::string_view statusLine);
Message noSpaceForLauncher();

Message noSiteSettings();
Message installFailed(std::string_view cause);
Message holderSilent();

// The progress line's parts, each number already written out: "12 из 100 МБ", "скачано 12
// из 2048 МБ, остальное уже было на диске", "3.0 МБ/с", "осталось 29s".
Message progressAmount(std::string_view done, std::string_view total);
Message reusedAmount(std::string_view downloaded, std::string_view total);
Message progressRate(std::string_view perSecond);
Message progressRemaining(std::string_view duration);

}  // namespace launcher_messages
}  // namespace morvane

template <>
struct std::is_error_code_enum<morvane::LauncherMessage> : std::true_type {};
