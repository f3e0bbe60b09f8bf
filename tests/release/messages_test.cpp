// The updater library's texts for the player, word for word: every entry of the catalogue
// once, its parameters filled in, with the id it carries. Other tests ask which entry an
// error is; this is where its words are checked.
#include "release/messages.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/catalogue_rows.hpp"

namespace morvane {
namespace {

namespace say = release_messages;
namespace index = release_messages::index_fault;
using M = ReleaseMessage;

// A row holds the error a say function builds, the entry that error must carry, and its whole
// text. An entry gets several rows where its wording depends on its arguments: fileTwice drops the
// second half when both spellings are equal, wrongChannel words an empty channel as "основной
// канал" on either side, and replaceFailed adds the hint about a running game only when its flag
// is true.
TEST(ReleaseMessages, EveryEntryWordForWord) {
  // 64 equal characters, long enough to show that strangeLauncher and packTwice print the value in
  // full rather than shortened.
  const std::string digest(64, 'C');
  // Values shown in quotes must come out escaped: a newline as \n, a tab as \t, a quote as \", so
  // that a file named "data/b", newline, "forged" stays on one line of the message. Others, such
  // as the site's address, its answer or the path in downloadFailed, stand bare. Sizes round
  // differently by entry: the limit of 64 MiB plus 1023 bytes reads as 64 in manifestTooLarge,
  // while noSpace turns 1 byte into 1 and 3 MiB plus 1 byte into 4.
  const test::CatalogueRow rows[] = {
      {say::strangeFile("data/b\nforged"), M::strangeFile,
       "в описании версии странный файл \"data/b\\nforged\""},
      {say::filesTooLarge("big/2"), M::filesTooLarge,
       "в описании версии слишком большие файлы: их общий размер не умещается в 64 бита, "
       "начиная с \"big/2\""},
      {say::fileTwice("Data/A.PAK", "data/a.pak"), M::fileTwice,
       "в описании версии файл \"Data/A.PAK\" указан дважды: ещё и как \"data/a.pak\""},
      {say::fileTwice("data/a.pak", "data/a.pak"), M::fileTwice,
       "в описании версии файл \"data/a.pak\" указан дважды"},
      {say::fileAndFolder("DATA", "data/a.pak"), M::fileAndFolder,
       "в описании версии путь \"DATA\" указан и как файл, и как папка с файлом \"data/a.pak\""},
      {say::strangeExecutable(""), M::strangeExecutable,
       "в описании версии странный путь к игре \"\""},
      {say::noExecutable("bin/other"), M::noExecutable,
       "в описании версии нет файла игры \"bin/other\""},
      {say::strangeVersion("x\ty"), M::strangeVersion,
       "в описании версии странная версия \"x\\ty\""},
      {say::strangeLauncher(digest), M::strangeLauncher,
       "в описании версии странная сборка лаунчера \"" + digest + "\""},
      {say::strangePack("d\""), M::strangePack, "в описании версии странный пакет \"d\\\"\""},
      {say::packTwice(digest), M::packTwice,
       "в описании версии пакет \"" + digest + "\" указан дважды"},
      {say::siteAnswered("503 Service Unavailable"), M::siteAnswered,
       "сайт ответил 503 Service Unavailable"},
      {say::siteNotResponding("https://game.example", "connect: refused"), M::siteNotResponding,
       "сайт https://game.example не отвечает: connect: refused"},
      {say::wrongChannel("", "beta"), M::wrongChannel,
       "сайт прислал описание версии основного канала вместо канала \"beta\""},
      {say::wrongChannel("Beta", "beta"), M::wrongChannel,
       "сайт прислал описание версии канала \"Beta\" вместо канала \"beta\""},
      {say::wrongChannel("beta", ""), M::wrongChannel,
       "сайт прислал описание версии канала \"beta\" вместо основного канала"},
      {say::replayed("2026-03-01T10:00:00Z", "2026-03-02T10:00:00Z"), M::replayed,
       "сайт прислал описание версии старее уже полученного: опубликовано "
       "2026-03-01T10:00:00Z, а у меня уже было от 2026-03-02T10:00:00Z"},
      {say::notSigned("404 Not Found"), M::notSigned,
       "описание версии не подписано: сайт ответил 404 Not Found"},
      {say::signatureMismatch(), M::signatureMismatch,
       "подпись описания версии не сходится: его подменили или испортили по дороге"},
      {say::manifestTooLarge((int64_t{64} << 20) + 1023), M::manifestTooLarge,
       "описание версии слишком велико: больше 64 МБ"},
      {say::manifestValueTooLong(int64_t{1} << 20), M::manifestValueTooLong,
       "описание версии повреждено: в нём значение длиннее 1 МБ"},
      {say::corruptDownload(), M::corruptDownload, "файл пришёл повреждённым"},
      {say::downloadFailed("data/new.bin", "сайт ответил 404 Not Found"), M::downloadFailed,
       "не удалось скачать data/new.bin: сайт ответил 404 Not Found"},
      {say::chunkIndexDamaged("короче заголовка"), M::chunkIndexDamaged,
       "индекс частей повреждён: короче заголовка"},
      {say::chunkIndexTooLong(), M::chunkIndexTooLong, "индекс частей длиннее запрошенного"},
      {say::subTablesUnreadable(), M::subTablesUnreadable, "таблицы долей не читаются"},
      {say::packIndexDamaged("файл 3 пуст"), M::packIndexDamaged,
       "индекс пакета повреждён: файл 3 пуст"},
      {say::replaceFailed("taken", false, "rename x: Permission denied"), M::replaceFailed,
       "не удалось заменить taken: rename x: Permission denied"},
      {say::replaceFailed("bin/game.exe", true, "rename x: Permission denied"), M::replaceFailed,
       "не удалось заменить bin/game.exe — может быть, игра запущена: rename x: Permission "
       "denied"},
      {say::impossibleSize(), M::impossibleSize,
       "размер обновления невозможен: сумма размеров его файлов не умещается в 64 бита"},
      // Whole mebibytes rounded up, so a byte short never reads as "нужно ещё 0 МБ".
      {say::noSpace(1, (int64_t{3} << 20) + 1), M::noSpace,
       "на диске не хватает места: обновлению нужно ещё 1 МБ, а свободно 4 МБ"},
      {say::noSpace(int64_t{2} << 20, 0), M::noSpace,
       "на диске не хватает места: обновлению нужно ещё 2 МБ, а свободно 0 МБ"},
      {say::inTheWay("data/x", "/games/m \"1\"/data"), M::inTheWay,
       "не удалось установить data/x: мешает файл \"/games/m \\\"1\\\"/data\", которого нет в "
       "игре; перенесите его в другое место"},
  };
  // Building the array compares nothing; the rows are checked in this one call, which also gets
  // the category the entries belong to. A new entry therefore needs its row in the array above.
  test::expectCatalogue(rows, releaseMessageCategory());
}

// These phrases are the details that follow the colon in chunkIndexDamaged and packIndexDamaged:
// emptyFile(3) gives "файл 3 пуст", the very text the packIndexDamaged row above is built with.
// They are plain strings with no entry of their own, so they are compared directly and not through
// the catalogue check.
TEST(ReleaseMessages, FaultsWordForWord) {
  // Both members are owned strings, so a row stays valid whatever temporary the phrase was built
  // from.
  struct Case {
    std::string got, text;
  } cases[] = {
      {index::shorterThanHead(), "короче заголовка"},
      {index::wrongFormat(), "не тот формат"},
      {index::version(2), "версия 2"},
      {index::paramsOutOfRange(), "параметры вне допустимых"},
      {index::pieceCountVsSize(), "число частей не подходит к размеру файла"},
      {index::lengthVsPieceCount(), "длина не сходится с числом частей"},
      {index::pieceTableShort(), "таблица частей короче их числа"},
      {index::pieceLength(7), "часть 7 неверной длины"},
      {index::subCountOfPiece(7), "у части 7 неверное число долей"},
      {index::piecesVsSize(), "части не складываются в размер файла"},
      {index::subCountMismatch(), "число долей не сходится"},
      {index::subTablesLength(), "таблицы долей не той длины"},
      {index::subLength(7), "доля части 7 неверной длины"},
      {index::subsVsPiece(7), "доли части 7 не складываются в её длину"},
      {index::fileCount(0), "число файлов 0"},
      {index::lengthVsFileCount(), "длина не сходится с числом файлов"},
      {index::emptyFile(3), "файл 3 пуст"},
      {index::filesVsPackSize(), "файлы не складываются в размер пакета"},
  };
  // EXPECT and not ASSERT: one run reports every phrase that differs, and the two texts printed on
  // a failure are enough to tell the row.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.text);
}

// An error answers two kinds of question through is(): which errc it has, and which catalogue
// entry its text came from. Callers can then tell errors apart without comparing Russian text,
// which may be reworded.
TEST(ReleaseMessages, AnErrorIsKnownByItsEntryThroughWrapping) {
  // The errc is chosen here by the caller, while the entry comes along with the text from
  // noExecutable.
  const Error rule = makeError(errc::bad_manifest, say::noExecutable("bin/game"));
  EXPECT_TRUE(is(rule, errc::bad_manifest));
  EXPECT_TRUE(is(rule, M::noExecutable));
  EXPECT_FALSE(is(rule, M::strangeFile));
  // The inner error is used twice: its message becomes part of the new text, and the error itself
  // is passed as the cause. The text alone could not answer for the inner entry; the cause is what
  // the second check below relies on.
  const Error wrapped =
      wrapError(errc::download_failed, say::downloadFailed("x", rule.message()), rule);
  // Wrapping must hide neither end: the outer entry is found first, then the one inside the cause.
  EXPECT_TRUE(is(wrapped, M::downloadFailed));
  EXPECT_TRUE(is(wrapped, M::noExecutable));
  // A text built outside the catalogue carries no entry, and matches none.
  const Error plain = makeError(errc::http, "connect: refused");
  // An error without an entry must not match an empty std::error_code either. If "no entry" were
  // stored as a default code and simply compared, the two would be equal and this would wrongly be
  // true.
  EXPECT_FALSE(is(plain, std::error_code()));
  EXPECT_FALSE(is(plain, M::strangeFile));
}

}  // namespace
}  // namespace morvane
