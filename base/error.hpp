// The error value shared by the library, the OS layer and the launcher.
//
// An Error is small and immutable: an identity (std::error_code), a message meant for
// whoever reads it, the catalogue entry that message comes from when it has one, and an
// optional cause it wraps. Callers test identity through the whole chain with is();
// nobody parses messages.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace morvane {

// The launcher's own error identities. Append only: values are never renumbered.
// Spelled like std::errc, whose place it takes beside std::error_code.
// NOLINTBEGIN(readability-identifier-naming)
enum class errc {
  ok = 0,
  nothing_published = 1,  // the site answers 404 for the manifest
  canceled,               // a stop_token asked the operation to end
  bad_status,             // the site answered with a status other than the one expected
  not_responding,         // no response came from the site
  corrupt_file,           // a download's size or digest does not match
  download_failed,        // a file failed its last attempt
  replace_failed,         // a downloaded file could not be moved into place
  bad_manifest,           // a manifest entry refused by the path or digest rule
  bad_json,               // text that does not read as the expected JSON
  no_trailer,             // a launcher file without site settings
  damaged_trailer,        // site settings whose length field is impossible
  invalid_argument,       // a caller handed in something unusable
  http,                   // a transport failure of the HTTP client
  game_running,           // the game holds its files
  not_set,                // an environment variable the launcher needs is empty
  unsupported,            // the platform cannot do this
  too_large,              // a document far larger than any real one of its kind
  no_space,               // the disk cannot hold what an update brings
  bad_key,                // a release key that is not a P-256 public key
  bad_signature,          // a manifest whose signature is missing or does not verify
  replayed,               // a signed manifest older than one already accepted
  home_busy,              // another launcher holds the home
  wrong_channel,          // a signed manifest of another channel than the one asked for
  in_the_way,             // a file the launcher did not install stands where a release file goes
  compressed,             // an answer in a content coding the client never asked for
  coded_transfer,         // an answer in a transfer coding other than chunked
};
// NOLINTEND(readability-identifier-naming)

const std::error_category& launcherCategory() noexcept;
std::error_code make_error_code(errc e) noexcept;

// A text for the player and the catalogue entry it comes from (net/messages.hpp,
// release/messages.hpp, launcher/messages.hpp). Several texts share one errc (every way a manifest
// breaks the release rule is errc::bad_manifest); the entry tells them apart without reading words.
struct Message {
  std::error_code id;  // a catalogue's own category
  std::string text;
};

class Error {
 public:
  Error(std::error_code code, std::string message, std::shared_ptr<const Error> cause = nullptr);
  Error(errc code, std::string message, std::shared_ptr<const Error> cause = nullptr);
  Error(errc code, Message message, std::shared_ptr<const Error> cause = nullptr);

  const std::error_code& code() const noexcept { return code_; }
  const std::string& message() const noexcept { return message_; }
  // The catalogue entry of message(); empty for a text built outside the catalogues.
  const std::error_code& messageId() const noexcept { return messageId_; }
  // The wrapped error, or nullptr.
  const Error* cause() const noexcept { return cause_.get(); }

 private:
  std::error_code code_;
  std::string message_;
  std::error_code messageId_;
  std::shared_ptr<const Error> cause_;
};

// A value or the Error that kept it from being made. [[nodiscard]], so a result dropped
// on the floor (and the failure in it) is a compile-time warning, an error in CI.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(std::expected<T, Error> other) : std::expected<T, Error>(std::move(other)) {}
};
using Status = Result<void>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// A new error of our own: `code` and `message`.
Error makeError(errc code, std::string message);
Error makeError(errc code, Message message);
// Wraps `cause` under a message of its own, keeping the cause for is().
// The message usually ends in the cause's text ("не удалось скачать x: " + cause).
Error wrapError(errc code, std::string message, Error cause);
Error wrapError(errc code, Message message, Error cause);

// An OS error as "op path: reason", e.g. "open /path/x: No such file or directory".
Error errnoError(int err, std::string_view op, std::string_view path);

// True when `err` or any error it wraps carries `code`, as its code or as its
// message's catalogue entry.
bool is(const Error& err, std::error_code code) noexcept;
inline bool is(const Error& err, errc code) noexcept { return is(err, make_error_code(code)); }
inline bool is(const Error& err, std::errc code) noexcept {
  return is(err, std::make_error_code(code));
}

}  // namespace morvane

template <>
struct std::is_error_code_enum<morvane::errc> : std::true_type {};
