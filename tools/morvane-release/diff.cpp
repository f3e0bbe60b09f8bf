/*
 * Works out what moving from one manifest to another costs, first in whole files and then by two
 * cheaper routes. diffReleases pairs files by path and records the changes; packedDownload takes
 * that result and counts requests when small files come out of packs, while rangedDownloadBytes
 * goes back to the manifests and prices changed files by the chunks their old versions lack. Both
 * estimates try the site folders in order, and a missing index makes the figure fall back to whole
 * files instead of failing. Only loadManifest reports errors.
 */
#include "tools/morvane-release/diff.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <unordered_set>

#include "base/quote.hpp"
#include "os/os.hpp"
#include "release/chunk_index.hpp"
#include "tools/morvane-release/chunk_indexes.hpp"
#include "tools/morvane-release/packs.hpp"
#include "tools/morvane-release/site_layout.hpp"

namespace morvane::tool {

ReleaseDiff diffReleases(const Manifest& before, const Manifest& after,
                         const StoredBlob& oldSiteHas) {
  // Holds pointers into before.Files, which stays unchanged for the whole call.
  std::map<std::string, const File*> oldByPath;
  std::map<std::string, std::string> oldPathOfDigest;
  std::set<std::string> oldDigests;
  for (const auto& file : before.Files) {
    oldByPath.emplace(file.Path, &file);
    // emplace keeps the first entry, so when several old paths share a digest, sameBytesAs names
    // the first in manifest order.
    oldPathOfDigest.emplace(file.SHA256, file.Path);
    oldDigests.insert(file.SHA256);
  }
  if (before.Launcher) oldDigests.insert(before.Launcher->SHA256);

  ReleaseDiff diff;
  std::set<std::string> newPaths;
  std::set<std::string> counted;
  const auto countBlob = [&](const File& file) {
    if (oldDigests.contains(file.SHA256) || (oldSiteHas && oldSiteHas(file.SHA256))) return;
    // A digest counts once however many files carry it: two added files of 5 bytes with the same
    // new content give newBlobs 1 and newBlobBytes 5, but downloadFiles 2 and downloadBytes 10.
    if (counted.insert(file.SHA256).second) {
      ++diff.newBlobs;
      diff.newBlobBytes += file.Size;
    }
  };
  for (const auto& file : after.Files) {
    newPaths.insert(file.Path);
    countBlob(file);
    const auto old = oldByPath.find(file.Path);
    if (old != oldByPath.end() && old->second->SHA256 == file.SHA256 &&
        old->second->Size == file.Size) {
      continue;
    }
    FileChange change{old == oldByPath.end() ? FileChange::Kind::added : FileChange::Kind::changed,
                      file.Path,
                      file.Size,
                      {}};
    // A file moved from a to b shows up as b added with sameBytesAs a, plus a removed; its size
    // goes into downloadBytes, yet no new blob is counted.
    if (const auto same = oldPathOfDigest.find(file.SHA256); same != oldPathOfDigest.end()) {
      change.sameBytesAs = same->second;
    }
    ++diff.downloadFiles;
    diff.downloadBytes += file.Size;
    diff.changes.push_back(std::move(change));
  }
  for (const auto& file : before.Files) {
    if (!newPaths.contains(file.Path)) {
      diff.changes.push_back(FileChange{FileChange::Kind::removed, file.Path, 0, {}});
    }
  }
  // A launcher that the new release no longer names is not a change. Going through countBlob keeps
  // a build that shares its digest with a counted file from counting twice.
  if (after.Launcher && (!before.Launcher || before.Launcher->SHA256 != after.Launcher->SHA256)) {
    diff.launcherChanged = true;
    diff.launcherBytes = after.Launcher->Size;
    countBlob(*after.Launcher);
  }
  std::sort(diff.changes.begin(), diff.changes.end(),
            [](const FileChange& a, const FileChange& b) { return a.path < b.path; });
  return diff;
}

StoredBlob storedBlobsOf(const std::string& where) {
  auto info = os::statFile(where);
  // An empty function also comes back when `where` cannot be examined; diffReleases tests for it
  // before calling.
  if (!info || !info->isDirectory) return {};
  // `where` is captured by copy because the function outlives this call. ValidHash runs first, so
  // only a well-formed digest becomes part of a file path.
  return [where](const std::string& digest) {
    return ValidHash(digest) && os::statFile(blobFile(where, digest)).has_value();
  };
}

namespace {

// The first of `siteDirs` that holds a decodable index of the blob.
std::optional<ChunkIndex> findIndex(const std::vector<std::string>& siteDirs, const File& blob) {
  if (!indexed(blob.Size)) return std::nullopt;
  for (const auto& site : siteDirs) {
    auto bytes = os::readFile(indexFile(site, blob.SHA256));
    if (!bytes) continue;
    auto index = decodeChunkIndex(*bytes, blob.Size);
    if (index) return std::move(*index);
  }
  return std::nullopt;
}

struct DigestHash {
  size_t operator()(const Sha256Digest& digest) const noexcept {
    size_t value = 0;
    // SHA-256 output is already evenly spread, so its leading bytes serve as the hash; the set
    // still compares whole digests.
    std::memcpy(&value, digest.data(), sizeof value);
    return value;
  }
};

int64_t missingBytes(const File& old, const File& fresh, const std::vector<std::string>& siteDirs) {
  const auto freshIndex = findIndex(siteDirs, fresh);
  const auto oldIndex = findIndex(siteDirs, old);
  // Seeds are cut by the new index's parameters; another cut of the old blob is unknown here.
  if (!freshIndex || !oldIndex || oldIndex->params != freshIndex->params) return fresh.Size;
  std::unordered_set<Sha256Digest, DigestHash> have;
  for (const auto& chunk : oldIndex->chunks) have.insert(chunk.digest);
  int64_t missing = 0;
  for (const auto& chunk : freshIndex->chunks) {
    // With new chunks A of 100 bytes, B of 50 and C of 70, and an old index holding A and C, only
    // B's 50 bytes are missing. `have` is not extended here, so a missing chunk that occurs twice
    // is added twice.
    if (!have.contains(chunk.digest)) missing += chunk.length;
  }
  return missing;
}

}  // namespace

int64_t rangedDownloadBytes(const Manifest& before, const Manifest& after,
                            const std::vector<std::string>& siteDirs) {
  std::map<std::string, const File*> oldByPath;
  for (const auto& file : before.Files) oldByPath.emplace(file.Path, &file);
  int64_t total = 0;
  for (const auto& file : after.Files) {
    const auto old = oldByPath.find(file.Path);
    if (old == oldByPath.end()) {
      total += file.Size;
    } else if (old->second->SHA256 != file.SHA256 || old->second->Size != file.Size) {
      total += missingBytes(*old->second, file, siteDirs);
    }
  }
  return total;
}

PackedDownload packedDownload(const ReleaseDiff& diff, const Manifest& after,
                              const std::vector<std::string>& siteDirs) {
  std::map<std::string, int64_t> wanted;  // small files downloaded, by digest
  std::map<std::string, std::string> digestOfPath;
  for (const auto& file : after.Files) digestOfPath.emplace(file.Path, file.SHA256);
  for (const auto& change : diff.changes) {
    if (change.kind != FileChange::Kind::removed && packable(change.size)) {
      // The diff must have been made with this same `after`: added and changed paths are then all
      // in digestOfPath, and operator[] never inserts an empty digest.
      wanted.emplace(digestOfPath[change.path], change.size);
    }
  }
  PackedDownload out;
  out.files = static_cast<int64_t>(wanted.size());
  std::set<std::string> found;
  for (const auto& pack : after.Packs) {
    std::optional<PackIndex> index;
    for (const auto& site : siteDirs) {
      if (auto read = readPackIndex(site, pack)) {
        index = std::move(*read);
        break;
      }
    }
    // A pack whose index no site yields adds nothing; its files stay outside inPacks and
    // requests() counts them one by one.
    if (!index) continue;
    bool touched = false;
    bool inRun = false;
    for (const auto& entry : index->entries) {
      // Pack entries hold binary digests, while the manifest and `wanted` use lowercase hex text.
      const std::string digest = lowerHex(entry.digest);
      const auto want = wanted.find(digest);
      // The length must agree as well as the digest, and a file already found in an earlier entry
      // or pack is not fetched again.
      const bool needed =
          want != wanted.end() && want->second == entry.length && !found.contains(digest);
      if (needed) {
        found.insert(digest);
        touched = true;
        // Only the first needed entry of a run opens a range: needed, needed, not needed, needed
        // gives 2. If those 3 files are in one pack and a fourth wanted file is in none,
        // requests() is 1 + 2 + (4 - 3) = 4.
        out.ranges += inRun ? 0 : 1;
      }
      inRun = needed;
    }
    out.packs += touched ? 1 : 0;
  }
  out.inPacks = static_cast<int64_t>(found.size());
  return out;
}

Result<Manifest> loadManifest(const std::string& where, const std::string& channel) {
  auto info = os::statFile(where);
  if (!info) return fail(std::move(info.error()));
  if (!info->isDirectory && !channel.empty()) {
    return fail(makeError(
        errc::invalid_argument,
        "a channel is chosen only in a site folder, not in the manifest file " + quoted(where)));
  }
  // The channel is checked before manifestFile makes a path of it; for a manifest file it is empty
  // by now and unused.
  if (info->isDirectory) {
    auto checked = checkChannel(channel);
    if (!checked) return fail(std::move(checked.error()));
  }
  const std::string path = info->isDirectory ? manifestFile(where, channel) : where;
  auto body = os::readFile(path);
  if (!body) return fail(std::move(body.error()));
  auto manifest = decodeManifest(*body);
  if (!manifest) {
    // The decoder sees only the text, so the path is added here to tell which manifest is bad.
    return fail(makeError(errc::bad_json, quoted(path) + ": " + manifest.error().message()));
  }
  return std::move(*manifest);
}

}  // namespace morvane::tool
