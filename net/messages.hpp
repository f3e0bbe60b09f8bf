// The HTTP client's texts for the player, each built here and nowhere else, each carrying
// its entry's id (is(error, NetMessage::...)); release/messages.hpp holds the updater's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "base/error.hpp"

namespace morvane {

// Append only: values are never renumbered. A new entry goes last, with its name in
// messages.cpp's entryNames.
enum class NetMessage {
  codedTransfer = 1,
  compressed,
  wrongRange,
  partsUnreadable,
  partsBroken,
};

const std::error_category& netMessageCategory() noexcept;
std::error_code make_error_code(NetMessage id) noexcept;

namespace net_messages {

Message codedTransfer(std::string_view transferEncoding);
Message compressed();
// `contentRange` is the header as it came.
Message wrongRange(int64_t first, int64_t last, std::string_view contentRange);
Message partsUnreadable(std::string_view contentType);
// `fault` is one of parts_fault's texts.
Message partsBroken(std::string_view fault);

// What is wrong in an answer of several ranges.
namespace parts_fault {
std::string readingStopped();
std::string epilogueTooLong();
std::string headTooLong();
std::string lineWithoutCrlf();
std::string noDelimiterAfterPart();
std::string partCount(uint64_t got, uint64_t asked);
std::string wrongDelimiter(std::string_view line);
std::string extraPart();
std::string headLineWithoutColon();
std::string twoContentRanges();
std::string noContentRange();
std::string cutShort(uint64_t part, uint64_t asked);
}  // namespace parts_fault

}  // namespace net_messages
}  // namespace morvane

template <>
struct std::is_error_code_enum<morvane::NetMessage> : std::true_type {};
