// The launcher's own texts for the player, word for word: every entry of its catalogue
// once, its parameters filled in, with the id it carries.
#include "launcher/messages.hpp"

#include <gtest/gtest.h>

#include "tests/support/catalogue_rows.hpp"

namespace morvane {
namespace {

namespace say = launcher_messages;
using M = LauncherMessage;

// Sets the message each launcher_messages function builds beside its enum value and its exact
// text, written out by hand rather than taken from the catalogue. A change of wording in the
// catalogue therefore needs the same change in its row here. Dashes, quotation marks and the final
// full stop, which only some of the messages have, are part of the text.
TEST(LauncherMessages, EveryEntryWordForWord) {
  // Messages with a parameter get a sample value that makes its place visible. In updatingGame the
  // value brings its own quotation marks and must come out unchanged. In progressAmount and
  // reusedAmount the two numbers differ, so swapped arguments would show: "12" and "100" give "12
  // из 100 МБ". The unit belongs to the message, so the numbers are passed bare.
  const test::CatalogueRow rows[] = {
      {say::readyTitle(), M::readyTitle, "Игра готова"},
      {say::readyDetail(), M::readyDetail,
       "Войди на сайте и нажми «Играть» — игра откроется отсюда."},
      {say::checkingUpdates(), M::checkingUpdates, "Проверяю обновления"},
      {say::restarting(), M::restarting, "Лаунчер обновлён, перезапускаюсь"},
      {say::checkingFiles(), M::checkingFiles, "Проверяю файлы игры"},
      {say::downloadingGame(), M::downloadingGame, "Скачиваю игру"},
      {say::updatingGame("2.0 «тест»"), M::updatingGame, "Обновляю игру до версии 2.0 «тест»"},
      {say::startingGame(), M::startingGame, "Запускаю игру"},
      {say::checkFailed(), M::checkFailed, "Не получилось проверить обновления"},
      {say::selfUpdateFailed(), M::selfUpdateFailed, "Не получилось обновить лаунчер"},
      {say::restartFailed(), M::restartFailed, "Не получилось перезапустить лаунчер"},
      {say::gameRunningTitle(), M::gameRunningTitle, "Игра запущена"},
      {say::updateBroken(), M::updateBroken, "Обновление прервалось"},
      {say::gameDidNotStart(), M::gameDidNotStart, "Игра не запустилась"},
      {say::nothingPublished(), M::nothingPublished, "на сайте ещё нет игры для скачивания"},
      {say::gameRunning(), M::gameRunning, "закрой её — тогда я смогу обновить файлы"},
      {say::newLauncherCorrupt(), M::newLauncherCorrupt, "новый лаунчер пришёл повреждённым"},
      {say::newLauncherNotDownloaded("404 Not Found"), M::newLauncherNotDownloaded,
       "новый лаунчер не скачался: 404 Not Found"},
      {say::noSpaceForLauncher(), M::noSpaceForLauncher,
       "на диске не хватает места для нового лаунчера"},
      {say::noSiteSettings(), M::noSiteSettings,
       "Этот лаунчер не знает, откуда брать игру. Скачай его заново на сайте игры."},
      {say::installFailed("mkdir /x: Permission denied"), M::installFailed,
       "Не получилось установить лаунчер: mkdir /x: Permission denied"},
      {say::holderSilent(), M::holderSilent,
       "Лаунчер уже запущен, но не отвечает. Закрой его и попробуй ещё раз."},
      {say::progressAmount("12", "100"), M::progressAmount, "12 из 100 МБ"},
      {say::reusedAmount("12", "2048"), M::reusedAmount,
       "скачано 12 из 2048 МБ, остальное уже было на диске"},
      {say::progressRate("3.0"), M::progressRate, "3.0 МБ/с"},
      {say::progressRemaining("1m5s"), M::progressRemaining, "осталось 1m5s"},
  };
  // The array has no written size, so a new row reaches this call without any other change.
  test::expectCatalogue(rows, launcherMessageCategory());
}

}  // namespace
}  // namespace morvane
