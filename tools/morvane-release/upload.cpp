#include "tools/morvane-release/upload.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <utility>

#include "base/quote.hpp"
#include "os/os.hpp"
#include "release/manifest.hpp"
#include "tools/morvane-release/site_layout.hpp"
#include "tools/morvane-release/site_lock.hpp"
#include "tools/morvane-release/validator_time.hpp"

extern char** environ;

namespace morvane::tool {
namespace {

std::unexpected<Error> refuse(std::string what) {
  return fail(makeError(errc::invalid_argument, std::move(what)));
}

Status run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (const int err = ::posix_spawnp(&pid, args[0].c_str(), nullptr, nullptr, argv.data(), environ);
      err != 0) {
    return fail(errnoError(err, "start", args[0]));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  std::string how = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                      : "signal " + std::to_string(WTERMSIG(status));
  return refuse(args[0] + " ended with " + how + "; nothing after that step was sent");
}

// The folder as rsync takes it: a trailing slash copies its contents.
std::string asFolder(std::string path) {
  if (!path.ends_with('/')) path += '/';
  return path;
}

// Every manifest file of the site with its channel; each must decode and name only blobs
// the folder holds, or the upload would publish a release players cannot install.
Result<std::vector<std::string>> checkedManifests(const std::string& site) {
  auto names = os::listDir(manifestDir(site));
  if (!names) return fail(std::move(names.error()));
  std::vector<std::string> manifests;
  for (const auto& name : *names) {
    std::string channel;
    if (!channelOfManifestFile(name, &channel)) continue;
    const std::string path = manifestFile(site, channel);
    auto body = os::readFile(path);
    if (!body) return fail(std::move(body.error()));
    auto manifest = decodeManifest(*body);
    if (!manifest) return refuse(quoted(path) + " does not decode: " + manifest.error().message());
    std::vector<File> files = manifest->Files;
    if (const auto& launcher = manifest->Launcher) files.push_back(*launcher);
    for (const auto& file : files) {
      if (!ValidHash(file.SHA256) || !os::statFile(blobFile(site, file.SHA256))) {
        return refuse(quoted(path) + " names the blob " + file.SHA256 + " (" + quoted(file.Path) +
                      "), which the site folder does not hold");
      }
    }
    // A launcher falls back to a file's own blob when a pack is missing, but a site that
    // names one it does not hold is not what was published.
    for (const auto& pack : manifest->Packs) {
      if (!ValidHash(pack) || !os::statFile(blobFile(site, pack)) ||
          !os::statFile(indexFile(site, pack))) {
        return refuse(quoted(path) + " names the pack " + pack +
                      ", which the site folder does not hold with its index");
      }
    }
    manifests.push_back(name);
  }
  if (manifests.empty()) return refuse(quoted(site) + " holds no manifest: publish first");
  std::sort(manifests.begin(), manifests.end());
  return manifests;
}

// rsync's own rule: a colon before any slash names another machine.
bool remote(const std::string& target) {
  const size_t colon = target.find(':');
  return colon != std::string::npos && colon < target.find('/');
}

// A signature and its manifest into a local folder: both are written under hidden names
// first, so that their renames follow each other at once and a launcher that sees the
// new signature beside the old manifest finds both new when it asks again. A file the
// host holds already, byte for byte, is left as it is, validators and all; a replaced one
// is dated past the one it replaces (validator_time.hpp). Gives the names put in place.
Result<std::vector<std::string>> placeTogether(const std::string& from, const std::string& to,
                                               const std::vector<std::string>& names) {
  auto made = os::makeDirs(to);
  if (!made) return fail(std::move(made.error()));
  std::vector<std::pair<std::string, std::string>> changed;  // name, bytes
  for (const auto& name : names) {
    auto bytes = os::readFile(os::joinPath(from, name));
    if (!bytes) return fail(std::move(bytes.error()));
    if (auto held = os::readFile(os::joinPath(to, name)); held && *held == *bytes) continue;
    changed.emplace_back(name, std::move(*bytes));
  }
  std::vector<std::string> staged;
  for (const auto& [name, bytes] : changed) {
    const std::string temporary = os::joinPath(to, ".upload-" + name);
    auto written = os::writeFile(temporary, bytes, 0644);
    if (!written) return fail(std::move(written.error()));
    auto dated = dateAfter(temporary, modTimeOf(os::joinPath(to, name)));
    if (!dated) return fail(std::move(dated.error()));
    staged.push_back(".upload-" + name);
  }
  auto synced = os::syncFiles(to, staged);
  if (!synced) return fail(std::move(synced.error()));
  std::vector<std::string> placed;
  for (size_t i = 0; i < changed.size(); ++i) {
    auto moved = os::moveReplace(os::joinPath(to, staged[i]), os::joinPath(to, changed[i].first));
    if (!moved) return fail(std::move(moved.error()));
    placed.push_back(changed[i].first);
  }
  return placed;
}

}  // namespace

Result<UploadReport> upload(const UploadOptions& options) {
  if (options.target.empty()) return refuse("no target to upload to");
  auto lock = SiteLock::take(options.siteDir);
  if (!lock) return fail(std::move(lock.error()));
  auto manifests = checkedManifests(options.siteDir);
  if (!manifests) return fail(std::move(manifests.error()));

  const std::string site = asFolder(options.siteDir);
  const std::string target = asFolder(options.target);
  // A digest names one content, so a blob the host holds at its length is not sent again,
  // whatever its time; one of another length (cut short when the host crashed before its
  // bytes reached the disk) is sent again, and the manifests that name it come after.
  auto content = run({options.rsync, "-a", "--mkpath", "--size-only", "--exclude=.*", "--",
                      site + "game/", target + "game/"});
  if (!content) return fail(std::move(content.error()));

  UploadReport report;
  const std::string manifestFolder = "api/v1/game/";
  for (const auto& name : *manifests) {
    std::vector<std::string> files;
    const std::string signature = name + std::string(signatureSuffix);
    if (os::statFile(site + manifestFolder + signature)) files.push_back(signature);
    files.push_back(name);
    if (!remote(options.target)) {
      auto placed = placeTogether(site + manifestFolder, target + manifestFolder, files);
      if (!placed) return fail(std::move(placed.error()));
      for (const auto& file : *placed) report.manifests.push_back(manifestFolder + file);
      continue;
    }
    for (const auto& file : files) {
      // By content: a manifest published within the second of the last one, at its
      // length, has the same time and size, which is all rsync's quick check compares.
      auto sent = run({options.rsync, "-a", "--checksum", "--mkpath", "--",
                       site + manifestFolder + file, target + manifestFolder});
      if (!sent) return fail(std::move(sent.error()));
      report.manifests.push_back(manifestFolder + file);
    }
  }
  return report;
}

}  // namespace morvane::tool
