#include "launcher/selfupdate.hpp"

#include "launcher/launcher_file.hpp"
#include "launcher/messages.hpp"
#include "net/http.hpp"
#include "os/os.hpp"
#include "release/hash.hpp"
#include "release/site.hpp"

namespace morvane {
namespace {

constexpr int launcherMode = 0755;

Error corruptBuild() {
  return makeError(errc::corrupt_file, launcher_messages::newLauncherCorrupt());
}

// Takes the new build as it arrives: into a fresh file of this process's own beside the
// installed launcher and through the hasher, chunk by chunk, never past the size the
// manifest names. A site that sends without end thus fills neither memory nor the disk.
class BuildSink final : public ResponseSink {
 public:
  BuildSink(std::string path, int64_t size) : path_(std::move(path)), size_(size) {}

  Status status(int code, std::string_view reason, int64_t contentLength) override {
    if (code != 200) {
      return fail(makeError(errc::bad_status,
                            launcher_messages::newLauncherNotDownloaded(statusLine(code, reason))));
    }
    if (contentLength > size_) return fail(corruptBuild());
    auto file = os::File::createFresh(path_, launcherMode);
    if (!file) return fail(std::move(file.error()));
    file_ = std::move(*file);
    return {};
  }

  Status data(std::span<const char> chunk) override {
    if (static_cast<int64_t>(chunk.size()) > size_ - copied_) return fail(corruptBuild());
    const std::string_view bytes(chunk.data(), chunk.size());
    if (auto written = file_.write(bytes); !written) return written;
    hasher_.update(bytes);
    copied_ += static_cast<int64_t>(bytes.size());
    return {};
  }

  bool started() const noexcept { return file_.isOpen(); }
  int64_t copied() const noexcept { return copied_; }
  std::string digest() { return hasher_.hexDigest(); }
  os::File& file() noexcept { return file_; }

 private:
  std::string path_;
  int64_t size_;
  os::File file_;
  Sha256 hasher_;
  int64_t copied_ = 0;
};

// Writes the manifest's build followed by this launcher's trailer to `staged`, verified
// and flushed to the disk. On any failure `staged` is gone.
Status stageBuild(std::stop_token stop, const Updater& updater, const File& entry,
                  const LauncherConfig& config, const std::string& staged) {
  auto trailer = AppendConfig("", config);
  if (!trailer) return fail(std::move(trailer.error()));
  BuildSink sink(staged, entry.Size);
  Status got = updater.HTTPClient()->get(blobAddress(updater.Site, entry.SHA256), stop, sink);
  Status kept = [&]() -> Status {
    if (!got) return got;
    if (!sink.started()) return fail(makeError(errc::http, "no response for the new launcher"));
    if (sink.copied() != entry.Size || sink.digest() != entry.SHA256) return fail(corruptBuild());
    if (auto written = sink.file().write(*trailer); !written) return written;
    if (auto synced = sink.file().sync(); !synced) return synced;
    // A close can still report a write that did not reach the disk.
    return sink.file().close();
  }();
  if (!kept) {
    // The staged build is thrown away and the failure that threw it is what the run
    // reports; a staged file that stays is replaced whole by the next self-update.
    (void)sink.file().close();
    (void)os::removeFile(staged);
  }
  return kept;
}

}  // namespace

Result<bool> selfUpdate(std::stop_token stop, const Updater& updater, std::string_view exe,
                        const LauncherConfig& config, const paths& p, const Manifest& manifest) {
  const std::string fresh = newLauncherPath(p.Launcher);
  // A killed run's staging files; under the home's lock no other launcher writes one now.
  os::removeTemporarySiblings(fresh);
  if (!manifest.Launcher) return false;
  const File& entry = *manifest.Launcher;
  if (!ValidHash(entry.SHA256)) return false;
  if (sha256Hex(exe) == entry.SHA256) return false;
  if (entry.Size < 0) return fail(corruptBuild());

  // A build larger than the room left would fill the disk before it could be refused.
  if (auto free = os::freeSpace(os::parentPath(p.Launcher)); free && entry.Size > *free) {
    return fail(makeError(errc::no_space, launcher_messages::noSpaceForLauncher()));
  }
  const std::string staged = os::temporarySibling(fresh);
  if (auto built = stageBuild(std::move(stop), updater, entry, config, staged); !built) {
    return fail(std::move(built.error()));
  }
  if (auto moved = os::moveReplace(staged, fresh); !moved) {
    // The move's error is the one reported; a staged file that stays is replaced whole next time.
    (void)os::removeFile(staged);
    return fail(std::move(moved.error()));
  }
  if (auto swapped = os::swapIn(fresh, p.Launcher, oldLauncherPath(p.Launcher)); !swapped) {
    return fail(std::move(swapped.error()));
  }
  return true;
}

}  // namespace morvane
