// The updater: everything that brings a game folder to the release a site publishes.
// Built once, read by every task afterwards, never changed.
//
// Its jobs, and where each lives:
//   Manifest   fetching the release and checking it      updater.cpp, validated_manifest.hpp
//   Version, readState, writeState: the install record   install_state.hpp, state.cpp
//   Plan       which files must come                     plan.cpp
//   Apply      bringing them, dropping what the release  apply.cpp; one file's download
//              dropped, recording what is installed      and its attempts: download.hpp
//   Progress   what Apply reports while it runs          progress.hpp
//   Log        where the errors it drops are told        drop_log.hpp
#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "net/http.hpp"
#include "release/drop_log.hpp"
#include "release/install_state.hpp"
#include "release/manifest.hpp"
#include "release/progress.hpp"
#include "release/validated_manifest.hpp"

namespace morvane {

// The sentinel of an unpublished game ("nothing has been published yet"): the site
// answered 404 for the manifest. Test for it with is(err, errc::nothing_published).
Error errNothingPublished();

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
  // Where the errors the updater drops are told (drop_log.hpp): a file the release dropped
  // that cannot be removed, a temporary file that stays. None: nowhere.
  LogFunc Log{};

  // Client, or a new default client.
  std::shared_ptr<HttpClient> HTTPClient() const;

  // Fetches the published manifest and holds it to the release rule (release_rule.hpp)
  // before anyone plans from it: what comes back is a ValidatedManifest, which Apply takes. 404
  // gives errNothingPublished(); no response ReleaseMessage::siteNotResponding, wrapping the
  // cause; another status ReleaseMessage::siteAnswered. With a Key the manifest's signature is
  // fetched before it and checked over its exact bytes before they are decoded; while it is missing
  // or they do not match (an upload may have replaced one file and not yet the other), the
  // signature and then the manifest are fetched again, after pauses of 100, 300 and 1000 ms, before
  // the check fails (errc::bad_signature). A signed manifest must name Channel as its own
  // (errc::wrong_channel), and one older than NewestRecord's is refused (errc::replayed).
  // Runs on the calling thread; `stop` may be requested from any thread and ends the
  // transfer under way.
  Result<ValidatedManifest> Manifest(std::stop_token stop) const;

  // Call once `manifest`'s release is installed or found current: with a Key, NewestRecord
  // moves up to its publishedAt. Until then an older release may still come back.
  void recordAccepted(const morvane::Manifest& manifest) const;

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
  // the release dropped and records the new state. Every entry of `plan` must be a file of
  // `manifest` as it lists it (Plan's are); an apply given any other fails with
  // errc::invalid_argument before it touches anything. Temporary files are named and
  // blobs asked for by the digests the manifest's validation checked. Runs on the calling thread,
  // which it holds until every worker and the progress task have ended; `progress` is called as
  // ProgressFunc says, from this thread and from Apply's progress task. `stop` may be
  // requested from any thread: the transfers under way end, no other starts, and the
  // apply fails with errc::canceled without recording anything.
  Status Apply(std::stop_token stop, const ValidatedManifest& manifest,
               const std::vector<File>& plan, const ProgressFunc& progress) const;
  // The same, with `record` the install record as the caller read it before the plan:
  // the files it names that the release dropped are removed.
  Status Apply(std::stop_token stop, const ValidatedManifest& manifest,
               const std::vector<File>& plan, const installed& record,
               const ProgressFunc& progress) const;

  // Where a release path lies on disk.
  std::string localPath(std::string_view releasePath) const;
};

}  // namespace morvane
