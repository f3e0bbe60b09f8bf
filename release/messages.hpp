// Every text the updater library writes for the player, each built here and nowhere else.
// A text carries its entry's id, so callers and tests tell errors apart with
// is(error, ReleaseMessage::...) and never by their words.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "base/error.hpp"

namespace morvane {

// Append only: values are never renumbered. A new entry goes last, with its name in
// messages.cpp's entryNames.
enum class ReleaseMessage {
  // the release rule
  strangeFile = 1,
  filesTooLarge,
  fileTwice,
  fileAndFolder,
  strangeExecutable,
  noExecutable,
  strangeVersion,
  strangeLauncher,
  strangePack,
  packTwice,
  // the site and its answers
  siteAnswered,
  siteNotResponding,
  wrongChannel,
  replayed,
  notSigned,
  signatureMismatch,
  manifestTooLarge,
  manifestValueTooLong,
  // downloads and their indexes
  corruptDownload,
  downloadFailed,
  chunkIndexDamaged,
  chunkIndexTooLong,
  packIndexDamaged,
  // the game folder
  replaceFailed,
  impossibleSize,
  noSpace,
  inTheWay,
  subTablesUnreadable,
};

const std::error_category& releaseMessageCategory() noexcept;
std::error_code make_error_code(ReleaseMessage id) noexcept;

namespace release_messages {

// Each names what the manifest does wrong, its offender quoted.
Message strangeFile(std::string_view path);
Message filesTooLarge(std::string_view firstOver);
// `first` is the spelling listed earlier; named only when it differs from `again`.
Message fileTwice(std::string_view again, std::string_view first);
Message fileAndFolder(std::string_view file, std::string_view inside);
Message strangeExecutable(std::string_view path);
Message noExecutable(std::string_view path);
Message strangeVersion(std::string_view version);
Message strangeLauncher(std::string_view digest);
Message strangePack(std::string_view digest);
Message packTwice(std::string_view digest);

// `statusLine` as net/http.hpp's statusLine() writes it: "503 Service Unavailable".
Message siteAnswered(std::string_view statusLine);
Message siteNotResponding(std::string_view site, std::string_view cause);
// A channel is "" for the main one.
Message wrongChannel(std::string_view got, std::string_view asked);
// Both times as the record writes them, "2026-03-01T10:00:00Z".
Message replayed(std::string_view publishedAt, std::string_view newest);
Message notSigned(std::string_view statusLine);
Message signatureMismatch();
Message manifestTooLarge(int64_t maxBytes);
Message manifestValueTooLong(int64_t maxBytes);

Message corruptDownload();
Message downloadFailed(std::string_view path, std::string_view cause);
// `fault` is one of index_fault's texts.
Message chunkIndexDamaged(std::string_view fault);
Message chunkIndexTooLong();
// Sub-chunk tables that came whole but do not read as their index's.
Message subTablesUnreadable();
Message packIndexDamaged(std::string_view fault);

// `gameRunning` when the game holds its files, which is the likely reason.
Message replaceFailed(std::string_view path, bool gameRunning, std::string_view cause);
Message impossibleSize();
// Both in bytes; shown in whole МБ, rounded up.
Message noSpace(int64_t needed, int64_t free);
// `blocker` is the blocking file's path on disk.
Message inTheWay(std::string_view releasePath, std::string_view blocker);

// What is wrong in a chunk, fine or pack index.
namespace index_fault {
std::string shorterThanHead();
std::string wrongFormat();
std::string version(uint64_t version);
std::string paramsOutOfRange();
std::string pieceCountVsSize();
std::string lengthVsPieceCount();
std::string pieceTableShort();
std::string pieceLength(uint64_t piece);
std::string subCountOfPiece(uint64_t piece);
std::string piecesVsSize();
std::string subCountMismatch();
std::string subTablesLength();
std::string subLength(uint64_t piece);
std::string subsVsPiece(uint64_t piece);
std::string fileCount(uint64_t count);
std::string lengthVsFileCount();
std::string emptyFile(uint64_t file);
std::string filesVsPackSize();
}  // namespace index_fault

}  // namespace release_messages
}  // namespace morvane

template <>
struct std::is_error_code_enum<morvane::ReleaseMessage> : std::true_type {};
