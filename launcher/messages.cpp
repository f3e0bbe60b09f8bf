#include "launcher/messages.hpp"

#include <string>

#include "base/message_category.hpp"

namespace morvane {
namespace {

// The entries' names, in the enum's order.
constexpr std::string_view entryNames[] = {
    "readyTitle",         "readyDetail",        "checkingUpdates",
    "restarting",         "checkingFiles",      "downloadingGame",
    "updatingGame",       "startingGame",       "checkFailed",
    "selfUpdateFailed",   "restartFailed",      "gameRunningTitle",
    "updateBroken",       "gameDidNotStart",    "nothingPublished",
    "gameRunning",        "newLauncherCorrupt", "newLauncherNotDownloaded",
    "noSpaceForLauncher", "noSiteSettings",     "installFailed",
    "holderSilent",       "progressAmount",     "reusedAmount",
    "progressRate",       "progressRemaining",
};
static_assert(std::size(entryNames) == static_cast<size_t>(LauncherMessage::progressRemaining));

Message say(LauncherMessage id, std::string text) { return {make_error_code(id), std::move(text)}; }

}  // namespace

const std::error_category& launcherMessageCategory() noexcept {
  static const MessageCategory category("morvane launcher message", entryNames);
  return category;
}

std::error_code make_error_code(LauncherMessage id) noexcept {
  return {static_cast<int>(id), launcherMessageCategory()};
}

namespace launcher_messages {

using M = LauncherMessage;

Message readyTitle() { return say(M::readyTitle, "Игра готова"); }

Message readyDetail() {
  return say(M::readyDetail, "Войди на сайте и нажми «Играть» — игра откроется отсюда.");
}

Message checkingUpdates() { return say(M::checkingUpdates, "Проверяю обновления"); }

Message restarting() { return say(M::restarting, "Лаунчер обновлён, перезапускаюсь"); }

Message checkingFiles() { return say(M::checkingFiles, "Проверяю файлы игры"); }

Message downloadingGame() { return say(M::downloadingGame, "Скачиваю игру"); }

Message updatingGame(std::string_view version) {
  return say(M::updatingGame, "Обновляю игру до версии " + std::string(version));
}

Message startingGame() { return say(M::startingGame, "Запускаю игру"); }

Message checkFailed() { return say(M::checkFailed, "Не получилось проверить обновления"); }

Message selfUpdateFailed() { return say(M::selfUpdateFailed, "Не получилось обновить лаунчер"); }

Message restartFailed() { return say(M::restartFailed, "Не получилось перезапустить лаунчер"); }

Message gameRunningTitle() { return say(M::gameRunningTitle, "Игра запущена"); }

Message updateBroken() { return say(M::updateBroken, "Обновление прервалось"); }

Message gameDidNotStart() { return say(M::gameDidNotStart, "Игра не запустилась"); }

Message nothingPublished() {
  return say(M::nothingPublished, "на сайте ещё нет игры для скачивания");
}

Message gameRunning() { return say(M::gameRunning, "закрой её — тогда я смогу обновить файлы"); }

Message newLauncherCorrupt() {
  return say(M::newLauncherCorrupt, "новый лаунчер пришёл повреждённым");
}

Message newLauncherNotDownloaded(std::string_view statusLine) {
  return say(M::newLauncherNotDownloaded, "новый лаунчер не скачался: " + std::string(statusLine));
}

Message noSpaceForLauncher() {
  return say(M::noSpaceForLauncher, "на диске не хватает места для нового лаунчера");
}

Message noSiteSettings() {
  return say(M::noSiteSettings,
             "Этот лаунчер не знает, откуда брать игру. Скачай его заново на сайте игры.");
}

Message installFailed(std::string_view cause) {
  return say(M::installFailed, "Не получилось установить лаунчер: " + std::string(cause));
}

Message holderSilent() {
  return say(M::holderSilent,
             "Лаунчер уже запущен, но не отвечает. Закрой его и попробуй ещё раз.");
}

Message progressAmount(std::string_view done, std::string_view total) {
  return say(M::progressAmount, std::string(done) + " из " + std::string(total) + " МБ");
}

Message reusedAmount(std::string_view downloaded, std::string_view total) {
  return say(M::reusedAmount, "скачано " + std::string(downloaded) + " из " + std::string(total) +
                                  " МБ, остальное уже было на диске");
}

Message progressRate(std::string_view perSecond) {
  return say(M::progressRate, std::string(perSecond) + " МБ/с");
}

Message progressRemaining(std::string_view duration) {
  return say(M::progressRemaining, "осталось " + std::string(duration));
}

}  // namespace launcher_messages
}  // namespace morvane
