/*
 * Builds the Russian texts the player reads when a site's answer is refused, each paired with its
 * NetMessage id. The net_messages functions pass their text through one helper, which turns the id
 * into an error code of this file's category. The parts_fault functions return bare strings, meant
 * to be handed to partsBroken as the tail of its sentence.
 */
#include "net/messages.hpp"

#include "base/message_category.hpp"
#include "base/quote.hpp"

namespace morvane {
namespace {

// The entries' names, in the enum's order.
constexpr std::string_view entryNames[] = {
    "codedTransfer", "compressed", "wrongRange", "partsUnreadable", "partsBroken",
};
// The enum starts at 1, so its last value equals the number of names: 5 names, partsBroken = 5. An
// entry added at the end has to take partsBroken's place here.
static_assert(std::size(entryNames) == static_cast<size_t>(NetMessage::partsBroken));

Message say(NetMessage id, std::string text) { return {make_error_code(id), std::move(text)}; }

}  // namespace

const std::error_category& netMessageCategory() noexcept {
  // Error categories compare by address, so every code must refer to this one object.
  static const MessageCategory category("morvane net message", entryNames);
  return category;
}

// The is_error_code_enum specialization in the header lets std::error_code convert from a
// NetMessage through this function.
std::error_code make_error_code(NetMessage id) noexcept {
  return {static_cast<int>(id), netMessageCategory()};
}

namespace net_messages {

using M = NetMessage;

Message codedTransfer(std::string_view transferEncoding) {
  return say(M::codedTransfer, "сайт прислал ответ в кодировке передачи " +
                                   quotedExcerpt(transferEncoding) + ", которую лаунчер не просил");
}

Message compressed() { return say(M::compressed, "сайт прислал файл сжатым"); }

Message wrongRange(int64_t first, int64_t last, std::string_view contentRange) {
  // The bounds print as given: 0 and 99 read "0-99".
  return say(M::wrongRange, "сайт прислал не ту часть файла: запрошены байты " +
                                std::to_string(first) + "-" + std::to_string(last) + ", пришли " +
                                quotedExcerpt(contentRange));
}

Message partsUnreadable(std::string_view contentType) {
  return say(M::partsUnreadable,
             "сайт прислал части файла в непонятном виде: " + quotedExcerpt(contentType));
}

Message partsBroken(std::string_view fault) {
  // The fault is appended without quoting, so text taken from the site has to be quoted
  // beforehand, as wrongDelimiter does.
  return say(M::partsBroken, "сайт прислал части файла с ошибкой: " + std::string(fault));
}

namespace parts_fault {
std::string readingStopped() { return "чтение уже прервано"; }
std::string epilogueTooLong() { return "слишком длинный конец"; }
std::string headTooLong() { return "слишком длинный заголовок части"; }
std::string lineWithoutCrlf() { return "строка без CRLF"; }
std::string noDelimiterAfterPart() { return "после части не разделитель"; }
std::string partCount(uint64_t got, uint64_t asked) {
  return "пришло частей " + std::to_string(got) + " из " + std::to_string(asked);
}
std::string wrongDelimiter(std::string_view line) {
  return "не тот разделитель " + quotedExcerpt(line);
}
std::string extraPart() { return "лишняя часть"; }
std::string headLineWithoutColon() { return "строка заголовка без двоеточия"; }
std::string twoContentRanges() { return "два Content-Range в одной части"; }
std::string noContentRange() { return "часть без Content-Range"; }
// Both numbers print unchanged, so the caller counts parts as the player should read them.
std::string cutShort(uint64_t part, uint64_t asked) {
  return "ответ оборвался на части " + std::to_string(part) + " из " + std::to_string(asked);
}
}  // namespace parts_fault

}  // namespace net_messages
}  // namespace morvane
