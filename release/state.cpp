// The installed-state file: what the last completed apply installed, so that a plan can
// trust a file from its status alone.
#include <cstdint>
#include <limits>
#include <optional>

#include "json/json.hpp"
#include "os/os.hpp"
#include "release/updater.hpp"

namespace morvane {
namespace {

constexpr int stateFileMode = 0644;
// No record of a real release comes near 2 GiB (some 220 bytes an entry: the record of a
// manifest at its own ceiling fits); a larger file is damaged and not read at all.
constexpr int64_t maxStateBytes = int64_t{2} << 30;
// The general reading builds a whole JSON document, some eight times the text in memory.
// The records this launcher writes are read in their own layout; one in another layout
// (edited by hand, damaged) is read the general way only up to this size, and above it
// counts as malformed: a full hash of the folder costs less than that document.
constexpr size_t maxGeneralStateBytes = size_t{8} << 20;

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

// Reads the state file as writeState lays it out (members in their order, names exactly
// as written, texts of plain ASCII without escapes) in one pass over the text. A folder of
// a hundred thousand files has a state file of some 20 MB, and building a general JSON
// document of it would cost more than the whole status walk of the plan. The reader
// accepts only texts that are well-formed JSON and that the general reading would take
// member for member; at the first thing it does not expect it gives up, and the text goes
// through the general reading instead.
class WrittenLayoutReader {
 public:
  explicit WrittenLayoutReader(std::string_view text) : text_(text) {}

  std::optional<installed> read() {
    installed state;
    std::string_view version;
    if (!token("{") || !token("\"version\"") || !token(":") || !string(version) || !token(",") ||
        !token("\"files\"") || !token(":") || !token("{")) {
      return std::nullopt;
    }
    state.Version = version;
    if (!token("}")) {
      do {
        if (!entry(state)) return std::nullopt;
      } while (token(","));
      if (!token("}")) return std::nullopt;
    }
    if (!token("}")) return std::nullopt;
    skipSpace();
    if (pos_ != text_.size()) return std::nullopt;
    return state;
  }

 private:
  bool entry(installed& state) {
    std::string_view path, digest, modTime;
    installedFile file;
    if (!string(path) || !token(":") || !token("{") || !token("\"size\"") || !token(":") ||
        !integer(file.Size) || !token(",") || !token("\"sha256\"") || !token(":") ||
        !string(digest) || !token(",") || !token("\"modTime\"") || !token(":") ||
        !string(modTime) || !token("}")) {
      return false;
    }
    auto t = json::parseTime(modTime);
    if (!t) return false;
    file.SHA256 = digest;
    file.ModTime = *t;
    // The file lists its paths in order, so the end is the right place for each; a
    // repeated path replaces the earlier entry as it does in the general reading.
    state.Files.insert_or_assign(state.Files.end(), std::string(path), std::move(file));
    return true;
  }

  void skipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' ||
                                   text_[pos_] == '\r' || text_[pos_] == '\t')) {
      ++pos_;
    }
  }

  bool token(std::string_view expected) {
    skipSpace();
    if (text_.substr(pos_, expected.size()) != expected) return false;
    pos_ += expected.size();
    return true;
  }

  bool string(std::string_view& out) {
    if (!token("\"")) return false;
    const size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] != '"') {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c < 0x20 || c > 0x7e || c == '\\') return false;
      ++pos_;
    }
    if (pos_ == text_.size()) return false;
    out = text_.substr(start, pos_ - start);
    ++pos_;
    return true;
  }

  // A JSON integer that fits 64 bits; a fraction or an exponent is left to the general
  // reading, which skips the member.
  bool integer(int64_t& out) {
    skipSpace();
    const bool negative = pos_ < text_.size() && text_[pos_] == '-';
    if (negative) ++pos_;
    const size_t start = pos_;
    uint64_t magnitude = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      if (magnitude > (std::numeric_limits<uint64_t>::max() - 9) / 10) return false;
      magnitude = magnitude * 10 + static_cast<uint64_t>(text_[pos_] - '0');
      ++pos_;
    }
    const size_t digits = pos_ - start;
    if (digits == 0 || (digits > 1 && text_[start] == '0')) return false;
    if (pos_ < text_.size() && (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E')) {
      return false;
    }
    constexpr auto maxSize = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (magnitude > maxSize + (negative ? 1 : 0)) return false;
    out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
  }

  std::string_view text_;
  size_t pos_ = 0;
};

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
  if (auto written = WrittenLayoutReader(text).read()) return std::move(*written);
  installed state;
  if (text.size() > maxGeneralStateBytes) return state;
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

bool describes(const installed& state, const morvane::Manifest& manifest) {
  if (state.Version != manifest.Version || state.Files.size() != manifest.Files.size()) {
    return false;
  }
  for (const File& file : manifest.Files) {
    const auto found = state.Files.find(file.Path);
    if (found == state.Files.end() || found->second.Size != file.Size ||
        found->second.SHA256 != file.SHA256) {
      return false;
    }
  }
  return true;
}

installed Updater::readState() const {
  const std::string path = os::joinPath(Dir, stateFileName);
  if (auto info = os::statFile(path); info && info->size > maxStateBytes) return {};
  auto text = os::readFile(path);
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
  // Replaced whole: a crash leaves the previous record or this one, never a torn file.
  return os::replaceFile(os::joinPath(Dir, stateFileName), *text, stateFileMode);
}

}  // namespace morvane
