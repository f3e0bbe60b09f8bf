#include "release/blob_sink.hpp"

#include "release/messages.hpp"

namespace morvane {

namespace {
constexpr int partFileMode = 0666;
}  // namespace

Error corruptFile() { return makeError(errc::corrupt_file, release_messages::corruptDownload()); }

Status BlobSink::status(int code, std::string_view reason, int64_t contentLength) {
  if (code != 200) {
    return fail(
        makeError(errc::bad_status, release_messages::siteAnswered(statusLine(code, reason))));
  }
  if (contentLength > size_) return fail(corruptFile());
  auto file = os::File::createFresh(partPath_, partFileMode);
  if (!file) return fail(std::move(file.error()));
  file_ = std::move(*file);
  started_ = true;
  return {};
}

Status BlobSink::data(std::span<const char> chunk) {
  if (static_cast<int64_t>(chunk.size()) > size_ - copied_) return fail(corruptFile());
  const std::string_view bytes(chunk.data(), chunk.size());
  if (auto written = file_.write(bytes); !written) return written;
  hasher_.update(bytes);
  counter_.Write(bytes);
  copied_ += static_cast<int64_t>(bytes.size());
  return {};
}

void BlobSink::dropPart() {
  noteDropped(drops_, "temporary file not removed", os::removeFile(partPath_));
}

std::pair<int64_t, Status> BlobSink::finish(Status received, const std::string& url,
                                            std::string_view digest) {
  if (!received) {
    // The attempt has failed already: how the close goes does not matter.
    if (file_.isOpen()) (void)file_.close();
    // A body found too long is as corrupt as a wrong digest: its temporary file goes.
    if (started_ && is(received.error(), errc::corrupt_file)) dropPart();
    return {started_ ? copied_ : 0, fail(std::move(received.error()))};
  }
  if (!started_) {
    // A client that ends without ever reporting a response breaks its contract.
    return {0, fail(makeError(errc::http, "no response from " + url))};
  }
  if (copied_ != size_ || hasher_.hexDigest() != digest) {
    (void)file_.close();
    dropPart();
    return {copied_, fail(corruptFile())};
  }
  // The bytes are on the disk before the file may be renamed over a game file: a power
  // cut after the rename must not leave it empty. A flush or close that fails (a full
  // disk shows there) may have lost written bytes: the attempt has failed.
  Status flushed = file_.sync();
  Status closed = file_.close();
  if (!flushed || !closed) {
    dropPart();
    return {copied_, fail(std::move(!flushed ? flushed.error() : closed.error()))};
  }
  return {copied_, {}};
}

}  // namespace morvane
