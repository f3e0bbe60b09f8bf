// The updater: everything that brings a game folder to the release a site publishes.
// Built once, read by every task afterwards, never changed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "os/os.hpp"
#include "release/http.hpp"
#include "release/manifest.hpp"

namespace morvane {

// The sentinel of an unpublished game ("nothing has been published yet"): the site
// answered 404 for the manifest. Test for it with is(err, errc::nothing_published).
Error errNothingPublished();

// What the installed-state file records for one file.
struct installedFile {
  int64_t Size = 0;         // "size"
  std::string SHA256;       // "sha256"
  os::TimePoint ModTime{};  // "modTime", as the file system reported it

  bool operator==(const installedFile&) const = default;
};

// The installed-state file ".morvane-install.json".
struct installed {
  std::string Version;                         // "version"
  std::map<std::string, installedFile> Files;  // "files", sorted by the bytes of the path

  bool operator==(const installed&) const = default;
};

// The exact bytes of the state file for `state` (two-blank indent, times in local zone).
Result<std::string> encodeState(const installed& state);
// Lenient reading; never fails: malformed text gives the empty state.
installed decodeState(std::string_view text);

// Whether `state` records exactly `manifest`'s release: its version, and every file it
// lists with the same size and digest, nothing more and nothing less. A record that does
// not (missing, damaged, of another version, or still naming files the release dropped)
// is mended by an Apply with the empty plan.
bool describes(const installed& state, const morvane::Manifest& manifest);

// What Apply reports: bytes done, bytes planned, number of planned files. Done counts the
// bytes put into the new files, downloaded or copied from what was already on disk;
// Reused is the copied share of Done (workers add to it, the progress task and the task
// that runs Apply read it).
struct Progress {
  int64_t Done = 0;
  int64_t Total = 0;
  int64_t Files = 0;
  int64_t Reused = 0;

  bool operator==(const Progress&) const = default;
};
using ProgressFunc = std::function<void(const Progress&)>;

// The third sink of every download copy: counts bytes into the shared counter.
struct progressWriter {
  std::atomic<int64_t>* done;
  void Write(std::string_view bytes) const noexcept {
    done->fetch_add(static_cast<int64_t>(bytes.size()), std::memory_order_relaxed);
  }
};

class WayMaker;

// What a download needs of the apply it belongs to. The defaults suit a download on its
// own: nothing is cleared out of a file's way, and a file that cannot be replaced is not
// blamed on a running game.
struct InstallScope {
  const WayMaker* way = nullptr;           // clears what the install record names out of the way
  std::string executable;                  // the release's executable, to ask whether the game runs
  std::atomic<int64_t>* reused = nullptr;  // counts the bytes copied from files on disk
};

struct Updater {
  std::string Site;                    // base address; endpoint paths are appended as is
  std::string Dir;                     // the game folder
  std::string Channel;                 // empty: the default release
  std::shared_ptr<HttpClient> Client;  // none: the platform's default client
  int Workers = 0;                     // below 1: four
  // The studio's release key (DER SubjectPublicKeyInfo of a P-256 key). Empty: manifests
  // are taken unsigned and no signature is ever asked for.
  std::string Key{};
  // With a Key: the file that keeps the publishedAt of the newest release installed, so
  // that an older one is refused. Empty: no such check.
  std::string NewestRecord{};

  // Client, or a new default client.
  std::shared_ptr<HttpClient> HTTPClient() const;

  // Fetches the published manifest and holds it to the release rule (release_rule.hpp)
  // before anyone plans from it. 404 gives errNothingPublished();
  // no response gives "сайт <site> не отвечает: " and the cause; another status
  // "сайт ответил " and the status line.
  // With a Key the manifest's signature is fetched before it and checked over its exact
  // bytes before they are decoded; while it is missing or they do not match (an upload
  // may have replaced one file and not yet the other), the signature and then the
  // manifest are fetched again, after pauses of 100, 300 and 1000 ms, before the check fails
  // (errc::bad_signature). A signed manifest must name Channel as its own
  // (errc::wrong_channel), and one older than NewestRecord's is refused (errc::replayed).
  Result<morvane::Manifest> Manifest(std::stop_token stop) const;

  // Call once `manifest`'s release is installed or found current: with a Key, NewestRecord
  // moves up to its publishedAt. Until then an older release may still come back.
  void RecordAccepted(const morvane::Manifest& manifest) const;

  // The installed version; empty when there is no usable state file.
  std::string Version() const;
  installed readState() const;
  Status writeState(const morvane::Manifest& manifest) const;

  // The manifest's files that must be downloaded, in manifest order.
  std::vector<File> Plan(const morvane::Manifest& manifest) const;
  // The same against a record the caller has read already (the record may be 20 MB; a
  // run reads it once and hands it on).
  std::vector<File> Plan(const morvane::Manifest& manifest, const installed& record) const;

  // Downloads `plan` with Workers parallel workers, verifies every file, removes files
  // the release dropped and records the new state.
  Status Apply(std::stop_token stop, const morvane::Manifest& manifest,
               const std::vector<File>& plan, const ProgressFunc& progress) const;
  // The same, with `record` the install record as the caller read it before the plan:
  // the files it names that the release dropped are removed.
  Status Apply(std::stop_token stop, const morvane::Manifest& manifest,
               const std::vector<File>& plan, const installed& record,
               const ProgressFunc& progress) const;

  // Up to three attempts of fetch, with pauses of 500, 1000 and 1500 ms. After an attempt
  // in which the site answered a range with other bytes or another range than asked, or
  // refused it (4xx), the next ones fetch the blob whole.
  // `partName` names the temporary file in `downloadDir`; empty means partFileName of the
  // digest. Apply gives each plan entry that repeats a digest a name of its own.
  Status download(std::stop_token stop, const File& file, std::atomic<int64_t>& counter,
                  const std::string& downloadDir, std::string_view partName = {},
                  const InstallScope& scope = {}) const;
  // One attempt: returns the bytes it added to the counter beside its error. A file of at
  // least chunkIndexMinBlobSize with seeds on disk (seed_files.hpp) and an index on the
  // site is put together from the seeds and Range requests; any other is fetched whole.
  std::pair<int64_t, Status> fetch(std::stop_token stop, const File& file,
                                   std::atomic<int64_t>& counter, const std::string& downloadDir,
                                   std::string_view partName = {},
                                   const InstallScope& scope = {}) const;

  // The manifest's bytes as the site sent them, after the status checks of Manifest.
  Result<std::string> manifestBody(std::stop_token stop) const;
  // manifestBody with its signature checked against Key, each fetched four times at most.
  Result<std::string> signedManifestBody(std::stop_token stop) const;

  // Where a release path lies on disk.
  std::string localPath(std::string_view releasePath) const;
};

}  // namespace morvane
