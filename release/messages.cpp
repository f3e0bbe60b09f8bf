/*
 * Builds the updater's Russian texts for the player and pairs each with its ReleaseMessage code.
 * The builders pass their wording to say, which attaches the code; those that name a fault in the
 * manifest's contents go through rule, which puts a shared opening before it. One error category,
 * given the table of entry names, stands behind the codes, so the enum, the table and the
 * assertion on its length change together. The index_fault functions return bare fragments for a
 * caller to place inside a damaged-index text.
 */
#include "release/messages.hpp"

#include "base/message_category.hpp"
#include "base/quote.hpp"

namespace morvane {
namespace {

// The entries' names, in the enum's order.
constexpr std::string_view entryNames[] = {
    "strangeFile",         "filesTooLarge",     "fileTwice",
    "fileAndFolder",       "strangeExecutable", "noExecutable",
    "strangeVersion",      "strangeLauncher",   "strangePack",
    "packTwice",           "siteAnswered",      "siteNotResponding",
    "wrongChannel",        "replayed",          "notSigned",
    "signatureMismatch",   "manifestTooLarge",  "manifestValueTooLong",
    "corruptDownload",     "downloadFailed",    "chunkIndexDamaged",
    "chunkIndexTooLong",   "packIndexDamaged",  "replaceFailed",
    "impossibleSize",      "noSpace",           "inTheWay",
    "subTablesUnreadable",
};
// The ids start at 1, so the last one equals the number of names, now 28. This checks the count,
// not the order, and it names the last entry, so a newly appended entry has to take its place
// here.
static_assert(std::size(entryNames) == static_cast<size_t>(ReleaseMessage::subTablesUnreadable));

Message say(ReleaseMessage id, std::string text) { return {make_error_code(id), std::move(text)}; }

// The opening ends in a blank and the text goes on from it, so callers pass a lower-case phrase
// that fits after "в описании версии".
Message rule(ReleaseMessage id, std::string text) {
  return say(id, "в описании версии " + std::move(text));
}

// Whole mebibytes, rounded up: a need of one byte more than is free is shown as such.
std::string megabytesUp(int64_t bytes) {
  // 1048576 bytes give 1 and 1048577 give 2. Adding 1 after the division, rather than unit - 1
  // before it, cannot overflow near the top of int64.
  constexpr int64_t unit = int64_t{1024} * 1024;
  return std::to_string(bytes / unit + (bytes % unit != 0 ? 1 : 0));
}

// The shift drops any remainder and the unit is included, unlike in megabytesUp. The default
// ceilings come out even: 1 << 30 gives "1024 МБ" and 1 << 20 gives "1 МБ".
std::string mebibytesDown(int64_t bytes) { return std::to_string(bytes >> 20) + " МБ"; }

// "основного канала" or "канала "beta"".
std::string channelText(std::string_view channel) {
  // Both forms are in the genitive, because wrongChannel puts them after "описание версии" and
  // after "вместо".
  return channel.empty() ? std::string("основного канала") : "канала " + quotedExcerpt(channel);
}

}  // namespace

// Error categories compare by address, so there must be a single object. The local static is built
// once, on the first call, and the references held by error codes stay good after it.
const std::error_category& releaseMessageCategory() noexcept {
  static const MessageCategory category("morvane release message", entryNames);
  return category;
}

// The is_error_code_enum specialization in the header lets a ReleaseMessage convert to
// std::error_code, and that conversion finds this function by its name in the enum's namespace.
std::error_code make_error_code(ReleaseMessage id) noexcept {
  return {static_cast<int>(id), releaseMessageCategory()};
}

namespace release_messages {

using M = ReleaseMessage;

Message strangeFile(std::string_view path) {
  return rule(M::strangeFile, "странный файл " + quotedExcerpt(path));
}

// Names just the file at which the running sum no longer fits, not the others that add to it.
Message filesTooLarge(std::string_view firstOver) {
  return rule(M::filesTooLarge,
              "слишком большие файлы: их общий размер не умещается в 64 бита, начиная с " +
                  quotedExcerpt(firstOver));
}

// The comparison is exact, so "Data/a.pak" after "data/a.pak" shows both spellings, while a plain
// repeat shows one.
Message fileTwice(std::string_view again, std::string_view first) {
  std::string text = "файл " + quotedExcerpt(again) + " указан дважды";
  if (first != again) text += ": ещё и как " + quotedExcerpt(first);
  return rule(M::fileTwice, std::move(text));
}

// The order matters: the first path is the one used both ways, the second a file that lies beneath
// it.
Message fileAndFolder(std::string_view file, std::string_view inside) {
  return rule(M::fileAndFolder, "путь " + quotedExcerpt(file) +
                                    " указан и как файл, и как папка с файлом " +
                                    quotedExcerpt(inside));
}

Message strangeExecutable(std::string_view path) {
  return rule(M::strangeExecutable, "странный путь к игре " + quotedExcerpt(path));
}

Message noExecutable(std::string_view path) {
  return rule(M::noExecutable, "нет файла игры " + quotedExcerpt(path));
}

Message strangeVersion(std::string_view version) {
  return rule(M::strangeVersion, "странная версия " + quotedExcerpt(version));
}

Message strangeLauncher(std::string_view digest) {
  return rule(M::strangeLauncher, "странная сборка лаунчера " + quotedExcerpt(digest));
}

Message strangePack(std::string_view digest) {
  return rule(M::strangePack, "странный пакет " + quotedExcerpt(digest));
}

Message packTwice(std::string_view digest) {
  return rule(M::packTwice, "пакет " + quotedExcerpt(digest) + " указан дважды");
}

// The status line goes in as it stands, without quotes; notSigned does the same.
Message siteAnswered(std::string_view statusLine) {
  return say(M::siteAnswered, "сайт ответил " + std::string(statusLine));
}

// The cause ends the sentence, so it should read well after a colon. fetchSignature passes the
// message of the failed request's error.
Message siteNotResponding(std::string_view site, std::string_view cause) {
  return say(M::siteNotResponding,
             "сайт " + std::string(site) + " не отвечает: " + std::string(cause));
}

// What came is first and what was asked for second; swapped arguments would still compile and tell
// the player the reverse.
Message wrongChannel(std::string_view got, std::string_view asked) {
  return say(M::wrongChannel,
             "сайт прислал описание версии " + channelText(got) + " вместо " + channelText(asked));
}

// The times are put in as given, with no parsing or comparing here; the caller has already decided
// that the first is older.
Message replayed(std::string_view publishedAt, std::string_view newest) {
  return say(M::replayed, "сайт прислал описание версии старее уже полученного: опубликовано " +
                              std::string(publishedAt) + ", а у меня уже было от " +
                              std::string(newest));
}

Message notSigned(std::string_view statusLine) {
  return say(M::notSigned, "описание версии не подписано: сайт ответил " + std::string(statusLine));
}

// For a check that ran and said no. When the check itself fails, checkSignature passes on that
// error instead.
Message signatureMismatch() {
  return say(M::signatureMismatch,
             "подпись описания версии не сходится: его подменили или испортили по дороге");
}

// Takes the ceiling, not the size received: reading stops once the ceiling is passed, so the full
// size is not known.
Message manifestTooLarge(int64_t maxBytes) {
  return say(M::manifestTooLarge,
             "описание версии слишком велико: больше " + mebibytesDown(maxBytes));
}

Message manifestValueTooLong(int64_t maxBytes) {
  return say(M::manifestValueTooLong,
             "описание версии повреждено: в нём значение длиннее " + mebibytesDown(maxBytes));
}

Message corruptDownload() { return say(M::corruptDownload, "файл пришёл повреждённым"); }

Message downloadFailed(std::string_view path, std::string_view cause) {
  return say(M::downloadFailed,
             "не удалось скачать " + std::string(path) + ": " + std::string(cause));
}

// The fault follows the colon, so it is a lower-case phrase with no full stop, as index_fault
// returns them.
Message chunkIndexDamaged(std::string_view fault) {
  return say(M::chunkIndexDamaged, "индекс частей повреждён: " + std::string(fault));
}

Message chunkIndexTooLong() {
  return say(M::chunkIndexTooLong, "индекс частей длиннее запрошенного");
}

Message subTablesUnreadable() { return say(M::subTablesUnreadable, "таблицы долей не читаются"); }

Message packIndexDamaged(std::string_view fault) {
  return say(M::packIndexDamaged, "индекс пакета повреждён: " + std::string(fault));
}

// The flag changes the joint between path and cause, not the code, so callers that test for
// replaceFailed need not care whether the game runs. The wording stays a guess: "может быть".
Message replaceFailed(std::string_view path, bool gameRunning, std::string_view cause) {
  return say(M::replaceFailed, "не удалось заменить " + std::string(path) +
                                   (gameRunning ? " — может быть, игра запущена: " : ": ") +
                                   std::string(cause));
}

Message impossibleSize() {
  return say(M::impossibleSize,
             "размер обновления невозможен: сумма размеров его файлов не умещается в 64 бита");
}

// The need is what is still missing on the disk ("ещё"), not the update's whole size.
Message noSpace(int64_t needed, int64_t free) {
  return say(M::noSpace, "на диске не хватает места: обновлению нужно ещё " + megabytesUp(needed) +
                             " МБ, а свободно " + megabytesUp(free) + " МБ");
}

// The text asks the player to move the blocker, so it takes the path on disk, while the first path
// is the release's own.
Message inTheWay(std::string_view releasePath, std::string_view blocker) {
  return say(M::inTheWay, "не удалось установить " + std::string(releasePath) + ": мешает файл " +
                              quoted(blocker) +
                              ", которого нет в игре; перенесите его в другое место");
}

namespace index_fault {
std::string shorterThanHead() { return "короче заголовка"; }
std::string wrongFormat() { return "не тот формат"; }
// The number alone is the fault: the reader learns which version the index states.
std::string version(uint64_t version) { return "версия " + std::to_string(version); }
std::string paramsOutOfRange() { return "параметры вне допустимых"; }
std::string pieceCountVsSize() { return "число частей не подходит к размеру файла"; }
std::string lengthVsPieceCount() { return "длина не сходится с числом частей"; }
std::string pieceTableShort() { return "таблица частей короче их числа"; }
// Piece numbers are printed as passed, with nothing added, so the caller's way of counting is what
// the player sees.
std::string pieceLength(uint64_t piece) {
  return "часть " + std::to_string(piece) + " неверной длины";
}
std::string subCountOfPiece(uint64_t piece) {
  return "у части " + std::to_string(piece) + " неверное число долей";
}
std::string piecesVsSize() { return "части не складываются в размер файла"; }
std::string subCountMismatch() { return "число долей не сходится"; }
std::string subTablesLength() { return "таблицы долей не той длины"; }
std::string subLength(uint64_t piece) {
  return "доля части " + std::to_string(piece) + " неверной длины";
}
// Concerns the sub-chunks within one piece; piecesVsSize is the same kind of mismatch one level
// up, between pieces and file.
std::string subsVsPiece(uint64_t piece) {
  return "доли части " + std::to_string(piece) + " не складываются в её длину";
}
std::string fileCount(uint64_t count) { return "число файлов " + std::to_string(count); }
std::string lengthVsFileCount() { return "длина не сходится с числом файлов"; }
// The file is given by number, not by path, and is printed unchanged like the piece numbers.
std::string emptyFile(uint64_t file) { return "файл " + std::to_string(file) + " пуст"; }
std::string filesVsPackSize() { return "файлы не складываются в размер пакета"; }
}  // namespace index_fault

}  // namespace release_messages
}  // namespace morvane
