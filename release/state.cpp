// The installed-state file: what the last completed apply installed, so that a plan can
// trust a file from its status alone.
#include <cstdint>
#include <limits>

#include "os/os.hpp"
#include "release/json.hpp"
#include "release/updater.hpp"

namespace morvane {
namespace {

constexpr int stateFileMode = 0644;

Status appendFile(std::string& out, const std::string& path, const installedFile& file) {
  auto modTime = json::formatLocalTime(file.ModTime);
  if (!modTime) return fail(std::move(modTime.error()));
  out += "    ";
  json::appendString(out, path);
  out += ": {\n      \"size\": ";
  json::appendInt(out, file.Size);
  out += ",\n      \"sha256\": ";
  json::appendString(out, file.SHA256);
  out += ",\n      \"modTime\": ";
  json::appendString(out, *modTime);
  out += "\n    }";
  return {};
}

// A member of the wrong type is left at its zero value; the rest of the entry still counts.
installedFile decodeFile(const json::Value& entry) {
  installedFile file;
  if (const auto* size = json::findMember(entry, "size"); size && size->is_number_integer()) {
    if (size->is_number_unsigned()) {
      const auto value = size->get<uint64_t>();
      if (value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        file.Size = static_cast<int64_t>(value);
      }
    } else {
      file.Size = size->get<int64_t>();
    }
  }
  if (const auto* digest = json::findMember(entry, "sha256"); digest && digest->is_string()) {
    file.SHA256 = digest->get<std::string>();
  }
  if (const auto* modTime = json::findMember(entry, "modTime"); modTime && modTime->is_string()) {
    if (auto t = json::parseTime(modTime->get_ref<const std::string&>())) file.ModTime = *t;
  }
  return file;
}

}  // namespace

Result<std::string> encodeState(const installed& state) {
  std::string out = "{\n  \"version\": ";
  json::appendString(out, state.Version);
  out += ",\n  \"files\": ";
  if (state.Files.empty()) {
    out += "{}";
  } else {
    out += "{\n";
    bool first = true;
    // std::map<std::string> orders keys as unsigned bytes, which is the file's order.
    for (const auto& [path, file] : state.Files) {
      if (!first) out += ",\n";
      first = false;
      if (auto appended = appendFile(out, path, file); !appended) {
        return fail(std::move(appended.error()));
      }
    }
    out += "\n  }";
  }
  out += "\n}";
  return out;
}

installed decodeState(std::string_view text) {
  installed state;
  auto document = json::parseExact(text);
  if (!document || !document->is_object()) return state;
  if (const auto* version = json::findMember(*document, "version");
      version && version->is_string()) {
    state.Version = version->get<std::string>();
  }
  if (const auto* files = json::findMember(*document, "files"); files && files->is_object()) {
    // An entry of the wrong shape keeps its key: the apply still learns that the path was
    // installed and can remove it when a release drops it.
    for (const auto& [path, entry] : files->items()) state.Files[path] = decodeFile(entry);
  }
  return state;
}

installed Updater::readState() const {
  auto text = os::readFile(os::joinPath(Dir, stateFileName));
  if (!text) return {};
  return decodeState(*text);
}

std::string Updater::Version() const { return readState().Version; }

Status Updater::writeState(const morvane::Manifest& manifest) const {
  installed state{.Version = manifest.Version, .Files = {}};
  for (const File& file : manifest.Files) {
    auto info = os::statFile(localPath(file.Path));
    if (!info) return fail(std::move(info.error()));
    state.Files[file.Path] =
        installedFile{.Size = file.Size, .SHA256 = file.SHA256, .ModTime = info->modTime};
  }
  auto text = encodeState(state);
  if (!text) return fail(std::move(text.error()));
  return os::writeFile(os::joinPath(Dir, stateFileName), *text, stateFileMode);
}

}  // namespace morvane
