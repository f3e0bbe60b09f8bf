// One planned file from the site to its place in the game folder: `download` with its
// retries, `fetch` for one attempt. Apply's workers run them; they are declared here, apart
// from the Updater's own header, for Apply and for the tests that drive one file.
#pragma once

#include <atomic>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "release/drop_log.hpp"
#include "release/manifest.hpp"
#include "release/updater.hpp"
#include "release/validated_manifest.hpp"

namespace morvane {

class WayMaker;

// What a download needs of the apply it belongs to. The defaults suit a download on its
// own: nothing is cleared out of a file's way, and a file that cannot be replaced is not
// blamed on a running game.
struct InstallScope {
  const WayMaker* way = nullptr;           // clears what the install record names out of the way
  std::string executable;                  // the release's executable, to ask whether the game runs
  std::atomic<int64_t>* reused = nullptr;  // counts the bytes copied from files on disk
  DropLog* drops = nullptr;                // hears of the clean-ups that fail
};

// Up to three attempts of fetch, with pauses of 500, 1000 and 1500 ms. After an attempt
// in which the site answered a range with other bytes or another range than asked, or
// refused it (4xx), the next ones fetch the blob whole.
// `partName` names the temporary file in `downloadDir`; empty means partFileName of the
// digest. Apply gives each plan entry that repeats a digest a name of its own.
// Runs on the calling thread; `counter` may be shared with other downloads at once. `stop`
// may be requested from any thread: the transfer under way ends as a failed attempt, and
// no attempt starts after it.
// `digest` is `file`'s, as its manifest's validation checked it: the blob's address and
// the temporary file's name are made of it.
Status download(const Updater& updater, std::stop_token stop, const File& file,
                const ContentDigest& digest, std::atomic<int64_t>& counter,
                const std::string& downloadDir, std::string_view partName = {},
                const InstallScope& scope = {});

// One attempt: returns the bytes it added to the counter beside its error. A file of at
// least chunkIndexMinBlobSize with seeds on disk (seed_files.hpp) and an index on the
// site is put together from the seeds and Range requests; any other is fetched whole.
std::pair<int64_t, Status> fetch(const Updater& updater, std::stop_token stop, const File& file,
                                 const ContentDigest& digest, std::atomic<int64_t>& counter,
                                 const std::string& downloadDir, std::string_view partName = {},
                                 const InstallScope& scope = {});

}  // namespace morvane
