// Text from outside (a server, a manifest) made fit for a message or a log line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvane {

// Text between double quotes with quotes, backslashes and control characters escaped.
// Call it as morvane::quoted: for a std::string argument, argument-dependent lookup
// otherwise picks std::quoted.
std::string quoted(std::string_view text);

// How much of a server's text a message quotes.
inline constexpr size_t excerptBytes = 200;

// At most `maxBytes` bytes of `text` (cut at a character's boundary, the cut marked with
// "..."), with control characters and bytes outside UTF-8 escaped as quoted() escapes
// them, but without the quotes. A broken or hostile server thus never floods a message
// or the log, nor breaks its lines.
std::string excerpt(std::string_view text, size_t maxBytes = excerptBytes);
// `text` whole, with only its control characters and bytes outside UTF-8 escaped as
// quoted() escapes them: fit for one line, quotes and backslashes left as they are.
std::string escapeControls(std::string_view text);
// The excerpt between double quotes: quoted() for any text up to `maxBytes`.
std::string quotedExcerpt(std::string_view text, size_t maxBytes = excerptBytes);

}  // namespace morvane
