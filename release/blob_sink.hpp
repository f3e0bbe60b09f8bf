// Where a whole blob's body goes: the download's temporary file, a hasher and the shared
// byte counter, chunk by chunk, so no file is ever held in memory or read back. A body is
// never taken past the planned size: an announced longer one is refused before the
// temporary file exists, and the chunk that would carry it past the size ends the
// transfer unwritten, so a broken site can neither fill the disk nor hold a worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "net/http.hpp"
#include "os/os.hpp"
#include "release/drop_log.hpp"
#include "release/hash.hpp"
#include "release/progress.hpp"

namespace morvane {

// errc::corrupt_file, ReleaseMessage::corruptDownload.
Error corruptFile();

class BlobSink final : public ResponseSink {
 public:
  // A temporary file with wrong bytes that cannot be removed is told to `drops`.
  BlobSink(std::string partPath, int64_t size, std::atomic<int64_t>& counter,
           DropLog* drops = nullptr)
      : partPath_(std::move(partPath)), size_(size), counter_{&counter}, drops_(drops) {}

  // Anything but 200 is ReleaseMessage::siteAnswered; a 200 makes the temporary
  // file anew (a leftover, or a link planted under its name, is replaced, never written
  // through).
  Status status(int code, std::string_view reason, int64_t contentLength) override;
  Status data(std::span<const char> chunk) override;

  // The attempt's end, once the client returned `received` for the transfer from `url`:
  // the bytes counted and, when no error, a temporary file that holds exactly `digest`'s
  // `size` bytes, flushed to the disk and closed. A temporary file whose bytes are wrong is
  // removed; one whose transfer broke off stays.
  std::pair<int64_t, Status> finish(Status received, const std::string& url,
                                    std::string_view digest);

 private:
  void dropPart();

  std::string partPath_;
  int64_t size_;
  progressWriter counter_;
  DropLog* drops_;
  os::File file_;
  Sha256 hasher_;
  int64_t copied_ = 0;
  bool started_ = false;
};

}  // namespace morvane
