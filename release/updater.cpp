#include "release/updater.hpp"

#include <array>
#include <chrono>
#include <thread>

#include "os/os.hpp"
#include "release/manifest_body_limit.hpp"
#include "release/manifest_signature.hpp"
#include "release/messages.hpp"
#include "release/newest_release.hpp"
#include "release/site.hpp"

namespace morvane {
namespace {

// Takes the manifest's response: a 200 body is kept, up to the ceilings of a manifest;
// any other status ends the transfer as soon as it is known, since its body is never read.
class ManifestSink final : public ResponseSink {
 public:
  Status status(int code, std::string_view reason, int64_t) override {
    responded_ = true;
    code_ = code;
    reason_ = reason;
    if (code != 200) return fail(makeError(errc::bad_status, "body not wanted"));
    return {};
  }

  Status data(std::span<const char> chunk) override {
    const std::string_view bytes(chunk.data(), chunk.size());
    if (Status taken = limit_.take(bytes); !taken) return taken;
    body_.append(bytes);
    return {};
  }

  bool responded() const noexcept { return responded_; }
  int code() const noexcept { return code_; }
  const std::string& reason() const noexcept { return reason_; }
  std::string takeBody() noexcept { return std::move(body_); }

 private:
  bool responded_ = false;
  int code_ = 0;
  std::string reason_;
  std::string body_;
  ManifestBodyLimit limit_;
};

Error wrongChannel(std::string_view got, std::string_view asked) {
  return makeError(errc::wrong_channel, release_messages::wrongChannel(got, asked));
}

// A static host replaces a manifest and its signature one after the other, and an edge
// asks its origin for each on its own (a CDN may keep each for up to a second), so a
// launcher may get one file of a release and the other of the next. These pauses, 1.4 s
// in all, outlast both; a pair that still does not match fails the run.
constexpr std::array<std::chrono::milliseconds, 3> signatureRetryPauses = {
    std::chrono::milliseconds(100), std::chrono::milliseconds(300),
    std::chrono::milliseconds(1000)};

// The manifest's bytes as the site sent them, after the status checks of Manifest.
Result<std::string> manifestBody(const Updater& updater, std::stop_token stop) {
  const std::string address = manifestAddress(updater.Site, updater.Channel);
  if (Status built = checkRequestUrl(address); !built) return fail(std::move(built.error()));

  ManifestSink sink;
  Status got = updater.HTTPClient()->get(address, std::move(stop), sink);
  // A coding the client refused came with an answer, not with silence.
  if (!got && (is(got.error(), errc::coded_transfer) || is(got.error(), errc::compressed))) {
    return fail(std::move(got.error()));
  }
  if (!sink.responded()) {
    // A client that ends well without reporting a response breaks its contract; that is
    // silence all the same.
    Error cause = got ? makeError(errc::http, "the HTTP client reported no response")
                      : std::move(got.error());
    Message message = release_messages::siteNotResponding(updater.Site, cause.message());
    return fail(wrapError(errc::not_responding, std::move(message), std::move(cause)));
  }
  if (sink.code() == 404) return fail(errNothingPublished());
  if (sink.code() != 200) {
    return fail(makeError(errc::bad_status,
                          release_messages::siteAnswered(statusLine(sink.code(), sink.reason()))));
  }
  // The answer was a 200 whose body broke off: the reader's error, as it came.
  if (!got) return fail(std::move(got.error()));
  return sink.takeBody();
}

// manifestBody with its signature checked against the Key, each fetched four times at most.
Result<std::string> signedManifestBody(const Updater& updater, std::stop_token stop) {
  // The signature first: a host places it before its manifest, so the manifest fetched
  // after it belongs to its release or a later one, and a signature fetched after that
  // manifest has caught up with it (or is later still, and the manifest comes again).
  auto signature = fetchSignature(*updater.HTTPClient(), updater.Site, updater.Channel, stop);
  if (!signature && !is(signature.error(), errc::bad_signature)) {
    return fail(std::move(signature.error()));
  }
  // A site that has published nothing says so through its manifest, not its signature.
  auto body = manifestBody(updater, stop);
  if (!body) return fail(std::move(body.error()));
  // A signature that is missing (the first release's, asked for before it came) or does
  // not match is worth another look; so is the manifest, once a signature is at hand.
  const auto check = [&]() -> Status {
    if (!signature) return fail(signature.error());
    return checkSignature(updater.Key, *body, *signature);
  };
  Status checked = check();
  for (const auto pause : signatureRetryPauses) {
    if (checked || !is(checked.error(), errc::bad_signature) || stop.stop_requested()) break;
    std::this_thread::sleep_for(pause);
    signature = fetchSignature(*updater.HTTPClient(), updater.Site, updater.Channel, stop);
    if (!signature && !is(signature.error(), errc::bad_signature)) {
      return fail(std::move(signature.error()));
    }
    checked = check();
    if (checked || !signature) continue;
    body = manifestBody(updater, stop);
    if (!body) return fail(std::move(body.error()));
    checked = check();
  }
  if (!checked) return fail(std::move(checked.error()));
  return body;
}

}  // namespace

Error errNothingPublished() {
  return makeError(errc::nothing_published, "nothing has been published yet");
}

std::shared_ptr<HttpClient> Updater::HTTPClient() const {
  if (Client) return Client;
  return newDefaultHttpClient();
}

Result<ValidatedManifest> Updater::Manifest(std::stop_token stop) const {
  auto body = Key.empty() ? manifestBody(*this, stop) : signedManifestBody(*this, stop);
  if (!body) return fail(std::move(body.error()));
  auto decoded = decodeManifest(*body);
  if (!decoded) return fail(std::move(decoded.error()));
  auto manifest = validateManifest(std::move(*decoded));
  if (!manifest || Key.empty()) return manifest;
  const morvane::Manifest& got = *manifest;
  if (got.Channel != Channel) return fail(wrongChannel(got.Channel, Channel));
  if (!NewestRecord.empty()) {
    if (Status fresh = checkPublishedAt(NewestRecord, got.PublishedAt); !fresh) {
      return fail(std::move(fresh.error()));
    }
  }
  return manifest;
}

void Updater::recordAccepted(const morvane::Manifest& manifest) const {
  if (Key.empty() || NewestRecord.empty()) return;
  DropLog(Log).note("newest release not recorded",
                    advancePublishedAt(NewestRecord, manifest.PublishedAt));
}

std::string Updater::localPath(std::string_view releasePath) const {
  return os::releasePathOnDisk(Dir, releasePath);
}

}  // namespace morvane
