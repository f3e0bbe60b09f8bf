#include "launcher/selfupdate.hpp"

#include "launcher/launcher_file.hpp"
#include "os/os.hpp"
#include "release/hash.hpp"
#include "release/http.hpp"
#include "release/site.hpp"

namespace morvane {
namespace {

Result<std::string> fetchBuild(std::stop_token stop, const Updater& updater, const File& entry) {
  const std::string url = blobAddress(updater.Site, entry.SHA256);
  // Keeping Size bytes lets the transfer end at the first byte beyond them: a body that
  // is too long is refused without being received whole.
  const int64_t keep = entry.Size < 0 ? 0 : entry.Size;
  auto response = getWholeIfOk(*updater.HTTPClient(), url, std::move(stop), keep);
  if (!response) return fail(response.error());
  if (response->code != 200) {
    return fail(makeError(errc::bad_status, "новый лаунчер не скачался: " +
                                                statusLine(response->code, response->reason)));
  }
  if (response->truncated || static_cast<int64_t>(response->body.size()) != entry.Size ||
      sha256Hex(response->body) != entry.SHA256) {
    return fail(makeError(errc::corrupt_file, "новый лаунчер пришёл повреждённым"));
  }
  return std::move(response->body);
}

}  // namespace

Result<bool> selfUpdate(std::stop_token stop, const Updater& updater, std::string_view exe,
                        const LauncherConfig& config, const paths& p, const Manifest& manifest) {
  if (!manifest.Launcher) return false;
  const File& entry = *manifest.Launcher;
  if (!ValidHash(entry.SHA256)) return false;
  if (sha256Hex(exe) == entry.SHA256) return false;

  auto build = fetchBuild(std::move(stop), updater, entry);
  if (!build) return fail(build.error());
  auto stamped = AppendConfig(*build, config);
  if (!stamped) return fail(stamped.error());
  auto swapped = replaceLauncher(p.Launcher, *stamped);
  if (!swapped) return fail(swapped.error());
  return true;
}

}  // namespace morvane
