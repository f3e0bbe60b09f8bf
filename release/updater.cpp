#include "release/updater.hpp"

#include "os/os.hpp"
#include "release/manifest_body_limit.hpp"

namespace morvane {
namespace {

constexpr std::string_view manifestEndpoint = "/api/v1/game/manifest";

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
  const std::string& body() const noexcept { return body_; }

 private:
  bool responded_ = false;
  int code_ = 0;
  std::string reason_;
  std::string body_;
  ManifestBodyLimit limit_;
};

}  // namespace

Error errNothingPublished() {
  return makeError(errc::nothing_published, "nothing has been published yet");
}

std::shared_ptr<HttpClient> Updater::HTTPClient() const {
  if (Client) return Client;
  return newDefaultHttpClient();
}

Result<Manifest> Updater::Manifest(std::stop_token stop) const {
  std::string address = Site + std::string(manifestEndpoint);
  if (!Channel.empty()) address += "?channel=" + Channel;
  if (Status built = checkRequestUrl(address); !built) return fail(std::move(built.error()));

  ManifestSink sink;
  Status got = HTTPClient()->get(address, std::move(stop), sink);
  if (!sink.responded()) {
    // A client that ends well without reporting a response breaks its contract; that is
    // silence all the same.
    Error cause = got ? makeError(errc::http, "the HTTP client reported no response")
                      : std::move(got.error());
    std::string message = "сайт " + Site + " не отвечает: " + cause.message();
    return fail(wrapError(errc::not_responding, std::move(message), std::move(cause)));
  }
  if (sink.code() == 404) return fail(errNothingPublished());
  if (sink.code() != 200) {
    return fail(
        makeError(errc::bad_status, "сайт ответил " + statusLine(sink.code(), sink.reason())));
  }
  // The answer was a 200 whose body broke off: the reader's error, as it came.
  if (!got) return fail(std::move(got.error()));

  auto manifest = decodeManifest(sink.body());
  if (!manifest) return fail(std::move(manifest.error()));
  if (Status valid = validateManifest(*manifest); !valid) return fail(std::move(valid.error()));
  return manifest;
}

std::string Updater::localPath(std::string_view releasePath) const {
  return os::releasePathOnDisk(Dir, releasePath);
}

}  // namespace morvane
