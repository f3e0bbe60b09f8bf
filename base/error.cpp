/*
 * Builds Error values and searches them by identity. Each constructor stores a code, a message and
 * an optional cause; wrapError() links errors into a chain, which is() walks from the outermost
 * inward. The launcher's own codes belong to one category object, while OS errors keep the
 * standard generic category.
 */
#include "base/error.hpp"

#include <cstring>

namespace morvane {
namespace {

class LauncherCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "morvane"; }
  std::string message(int value) const override {
    // There is no default case: a value outside the enum falls through to the text after the
    // switch.
    switch (static_cast<errc>(value)) {
      case errc::ok:
        return "ok";
      case errc::nothing_published:
        return "nothing has been published yet";
      case errc::canceled:
        return "canceled";
      case errc::bad_status:
        return "unexpected status";
      case errc::not_responding:
        return "site not responding";
      case errc::corrupt_file:
        return "corrupt file";
      case errc::download_failed:
        return "download failed";
      case errc::replace_failed:
        return "replace failed";
      case errc::bad_manifest:
        return "bad manifest";
      case errc::bad_json:
        return "bad json";
      case errc::no_trailer:
        return "no site settings";
      case errc::damaged_trailer:
        return "damaged site settings";
      case errc::invalid_argument:
        return "invalid argument";
      case errc::http:
        return "http transport failure";
      case errc::game_running:
        return "game running";
      case errc::not_set:
        return "not set";
      case errc::unsupported:
        return "unsupported";
      case errc::too_large:
        return "too large";
      case errc::no_space:
        return "not enough disk space";
      case errc::bad_key:
        return "not a P-256 public key";
      case errc::bad_signature:
        return "bad signature";
      case errc::replayed:
        return "older than a release already seen";
      case errc::home_busy:
        return "another launcher holds the home";
      case errc::wrong_channel:
        return "a release of another channel";
      case errc::in_the_way:
        return "a file not installed by the launcher is in the way";
      case errc::compressed:
        return "content coding refused";
      case errc::coded_transfer:
        return "transfer coding refused";
    }
    return "unknown error";
  }
};

}  // namespace

// Error categories compare by address, so codes match only because every call returns this same
// object. It is built on first use, which makes the function usable during static initialization
// too.
const std::error_category& launcherCategory() noexcept {
  static const LauncherCategory category;
  return category;
}

std::error_code make_error_code(errc e) noexcept {
  return {static_cast<int>(e), launcherCategory()};
}

// messageId_ stays default-constructed here, with value 0, which is() reads as no catalogue entry.
Error::Error(std::error_code code, std::string message, std::shared_ptr<const Error> cause)
    : code_(code), message_(std::move(message)), cause_(std::move(cause)) {}

Error::Error(errc code, std::string message, std::shared_ptr<const Error> cause)
    : Error(make_error_code(code), std::move(message), std::move(cause)) {}

Error::Error(errc code, Message message, std::shared_ptr<const Error> cause)
    : code_(make_error_code(code)),
      message_(std::move(message.text)),
      messageId_(message.id),
      cause_(std::move(cause)) {}

Error makeError(errc code, std::string message) { return Error(code, std::move(message)); }

Error makeError(errc code, Message message) { return Error(code, std::move(message)); }

// The cause moves into shared, const storage, so copies of the new error share one chain instead
// of duplicating it.
Error wrapError(errc code, std::string message, Error cause) {
  return Error(code, std::move(message), std::make_shared<const Error>(std::move(cause)));
}

Error wrapError(errc code, Message message, Error cause) {
  return Error(code, std::move(message), std::make_shared<const Error>(std::move(cause)));
}

// The code is kept in the generic category, so is() can match it against a std::errc such as
// no_such_file_or_directory. An empty path gives "op: reason".
Error errnoError(int err, std::string_view op, std::string_view path) {
  std::string message(op);
  if (!path.empty()) {
    message += ' ';
    message += path;
  }
  message += ": ";
  message += std::generic_category().message(err);
  return Error(std::error_code(err, std::generic_category()), std::move(message));
}

bool is(const Error& err, std::error_code code) noexcept {
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    // An empty messageId is skipped, or it would equal a default-constructed code. With errc::http
    // wrapped under errc::download_failed, a search for either one succeeds: the outer error
    // matches on the first pass, the cause on the second.
    if (e->code() == code || (e->messageId() && e->messageId() == code)) return true;
  }
  return false;
}

}  // namespace morvane
