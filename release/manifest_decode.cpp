#include <array>
#include <exception>
#include <optional>
#include <utility>

#include "base/ascii.hpp"
#include "json/json.hpp"
#include "release/manifest.hpp"

namespace morvane {
namespace {

using json::Value;

// The manifest is read straight from nlohmann's SAX events into the records: a document
// of 100,000 files would otherwise sit in memory twice, once as a generic tree.

using json::Kind;
using json::kindName;

// How a member name matches a field's name: 2 exactly, 1 but for letter case, 0 not at all.
int matchRank(std::string_view key, std::string_view field) noexcept {
  if (key == field) return 2;
  return equalsIgnoringAsciiCase(key, field) ? 1 : 0;
}

// One field of an open record: how well the member that set it matched, and what went
// wrong with that member's value. A later member that matches at least as well takes
// the field over, error and all, which is "an exact match preferred, else the last".
struct Slot {
  int rank = 0;
  std::optional<Error> error;

  void note(Error e) {
    if (!error) error = std::move(e);
  }
};

constexpr std::array<std::string_view, 7> manifestNames = {
    "version", "publishedAt", "channel", "executable", "files", "launcher", "packs"};
enum ManifestField { version, publishedAt, channel, executable, files, launcher, packs };
constexpr std::array<std::string_view, 3> fileNames = {"path", "size", "sha256"};
enum FileField { path, size, sha256 };

// The field that member `key` sets, or nothing when its value is to be skipped.
template <size_t N>
std::optional<size_t> pickField(std::string_view key, const std::array<std::string_view, N>& names,
                                std::array<Slot, N>& slots) {
  std::optional<size_t> best;
  int bestRank = 0;
  for (size_t i = 0; i < N; ++i) {
    const int rank = matchRank(key, names[i]);
    if (rank > bestRank) {
      best = i;
      bestRank = rank;
    }
  }
  if (!best || bestRank < slots[*best].rank) return std::nullopt;
  slots[*best] = Slot{bestRank, std::nullopt};
  return best;
}

// A JSON scalar as the SAX events hand it over.
struct Scalar {
  Kind kind;
  const std::string* text = nullptr;  // Kind::text
  int64_t integer = 0;
  bool isInt64 = false;    // a number written as an integer that fits int64
  std::string token = {};  // any other number as written, for the message
};

class ManifestReader {
 public:
  explicit ManifestReader(Manifest& manifest) : m_(manifest) {}

  // nlohmann's SAX interface.
  bool null() { return scalar({Kind::null}); }
  bool boolean(bool) { return scalar({Kind::boolean}); }
  bool number_integer(Value::number_integer_t v) {
    return scalar({Kind::number, nullptr, v, true});
  }
  bool number_unsigned(Value::number_unsigned_t v) {
    if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return scalar({Kind::number, nullptr, static_cast<int64_t>(v), true});
    }
    return scalar({Kind::number, nullptr, 0, false, std::to_string(v)});
  }
  bool number_float(Value::number_float_t, const std::string& token) {
    return scalar({Kind::number, nullptr, 0, false, token});
  }
  bool string(std::string& v) { return scalar({Kind::text, &v}); }
  bool binary(Value::binary_t&) { return scalar({Kind::null}); }
  bool start_object(std::size_t) { return open(Kind::object); }
  bool start_array(std::size_t) { return open(Kind::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& name) {
    if (skipping_ > 0) return true;
    if (levels_.back() == Level::manifest) {
      field_ = pickField(name, manifestNames, manifestSlots_);
      clearManifestField();
    } else {
      field_ = pickField(name, fileNames, fileSlots_);
      clearFileField();
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    syntaxError_ = ex.what();
    return false;
  }

  const std::string& syntaxError() const noexcept { return syntaxError_; }

  // The first thing found wrong with the values, in field order, once all was read.
  std::optional<Error> valueError() {
    if (documentError_) return documentError_;
    for (Slot& slot : manifestSlots_) {
      if (slot.error) return slot.error;
    }
    return std::nullopt;
  }

 private:
  enum class Level { manifest, files, file, packs };

  // Takes the field that the value arriving now sets.
  std::optional<size_t> takeField() { return std::exchange(field_, std::nullopt); }

  // Where a member of a file record sits ("files[3].size"), spelled out only for errors.
  std::string where(ManifestField owner, std::string_view name) const {
    std::string out(manifestNames[owner]);
    if (owner == files) out += "[" + std::to_string(m_.Files.size() - 1) + "]";
    if (!name.empty()) {
      out.push_back('.');
      out.append(name);
    }
    return out;
  }

  static const char* wanted(ManifestField field) {
    switch (field) {
      case files:
      case packs:
        return "an array";
      case launcher:
        return "an object";
      case publishedAt:
        return "an RFC 3339 time text";
      default:
        return "text";
    }
  }

  static Error typeError(std::string_view where, std::string_view found, std::string_view wanted) {
    std::string message = "json: manifest member \"";
    message.append(where);
    message += "\" is ";
    message += excerpt(found);
    message += ", not ";
    message.append(wanted);
    return makeError(errc::bad_json, std::move(message));
  }

  void clearManifestField() {
    if (!field_) return;
    switch (static_cast<ManifestField>(*field_)) {
      case version:
        m_.Version.clear();
        break;
      case publishedAt:
        m_.PublishedAt = {};
        break;
      case channel:
        m_.Channel.clear();
        break;
      case executable:
        m_.Executable.clear();
        break;
      case files:
        m_.Files.clear();
        break;
      case launcher:
        m_.Launcher.reset();
        break;
      case packs:
        m_.Packs.clear();
        break;
    }
  }

  void clearFileField() {
    if (!field_) return;
    switch (static_cast<FileField>(*field_)) {
      case path:
        file_->Path.clear();
        break;
      case size:
        file_->Size = 0;
        break;
      case sha256:
        file_->SHA256.clear();
        break;
    }
  }

  void beginFile(File* file, ManifestField owner) {
    file_ = file;
    fileOwner_ = owner;
    fileSlots_ = {};
    levels_.push_back(Level::file);
  }

  void endFile() {
    for (Slot& slot : fileSlots_) {
      if (slot.error) {
        manifestSlots_[fileOwner_].note(std::move(*slot.error));
        break;
      }
    }
  }

  bool scalar(const Scalar& v) {
    if (skipping_ > 0) return true;
    if (levels_.empty()) {
      if (v.kind != Kind::null) documentError_ = notAnObject(v.kind);
      return true;
    }
    switch (levels_.back()) {
      case Level::manifest:
        manifestScalar(v);
        break;
      case Level::files: {
        m_.Files.emplace_back();
        if (v.kind != Kind::null) {
          manifestSlots_[files].note(typeError(where(files, ""), kindName(v.kind), "an object"));
        }
        break;
      }
      case Level::file:
        fileScalar(v);
        break;
      case Level::packs:
        packScalar(v);
        break;
    }
    return true;
  }

  // A null element stays in the list as an empty text, which the release rule refuses,
  // as a null entry of "files" stays an empty file.
  void packScalar(const Scalar& v) {
    m_.Packs.emplace_back();
    if (v.kind == Kind::text) {
      m_.Packs.back() = *v.text;
    } else if (v.kind != Kind::null) {
      manifestSlots_[packs].note(typeError(packWhere(), kindName(v.kind), "text"));
    }
  }

  std::string packWhere() const {
    return std::string(manifestNames[packs]) + "[" + std::to_string(m_.Packs.size() - 1) + "]";
  }

  void manifestScalar(const Scalar& v) {
    const std::optional<size_t> taken = takeField();
    if (!taken || v.kind == Kind::null) return;
    const size_t field = *taken;
    Slot& slot = manifestSlots_[field];
    const std::string_view name = manifestNames[field];
    switch (static_cast<ManifestField>(field)) {
      case version:
      case channel:
      case executable:
        if (v.kind != Kind::text) return slot.note(typeError(name, kindName(v.kind), "text"));
        (field == version ? m_.Version : field == channel ? m_.Channel : m_.Executable) = *v.text;
        return;
      case publishedAt: {
        if (v.kind != Kind::text)
          return slot.note(typeError(name, kindName(v.kind), wanted(publishedAt)));
        auto t = json::parseTime(*v.text);
        if (!t) return slot.note(t.error());
        m_.PublishedAt = *t;
        return;
      }
      case files:
      case packs:
        return slot.note(typeError(name, kindName(v.kind), "an array"));
      case launcher:
        return slot.note(typeError(name, kindName(v.kind), "an object"));
    }
  }

  void fileScalar(const Scalar& v) {
    const std::optional<size_t> taken = takeField();
    if (!taken || v.kind == Kind::null) return;
    const size_t field = *taken;
    Slot& slot = fileSlots_[field];
    const std::string_view name = fileNames[field];
    if (field == size) {
      if (v.isInt64) {
        file_->Size = v.integer;
      } else {
        // nlohmann reads an integer past the 64-bit range, and every number with a
        // fraction or an exponent, as a floating-point number.
        slot.note(typeError(where(fileOwner_, name),
                            v.kind == Kind::number ? std::string_view(v.token) : kindName(v.kind),
                            "a 64-bit integer"));
      }
      return;
    }
    if (v.kind != Kind::text)
      return slot.note(typeError(where(fileOwner_, name), kindName(v.kind), "text"));
    (field == path ? file_->Path : file_->SHA256) = *v.text;
  }

  bool open(Kind kind) {
    if (skipping_ > 0) {
      ++skipping_;
      return true;
    }
    if (levels_.empty()) {
      if (kind == Kind::object) {
        levels_.push_back(Level::manifest);
      } else {
        documentError_ = notAnObject(kind);
        skipping_ = 1;
      }
      return true;
    }
    switch (levels_.back()) {
      case Level::manifest: {
        const std::optional<size_t> field = takeField();
        if (field == files && kind == Kind::array) {
          levels_.push_back(Level::files);
        } else if (field == packs && kind == Kind::array) {
          levels_.push_back(Level::packs);
        } else if (field == launcher && kind == Kind::object) {
          m_.Launcher.emplace();
          beginFile(&*m_.Launcher, launcher);
        } else {
          if (field) {
            manifestSlots_[*field].note(typeError(manifestNames[*field], kindName(kind),
                                                  wanted(static_cast<ManifestField>(*field))));
          }
          skipping_ = 1;
        }
        break;
      }
      case Level::files:
        // The entry being filled is always the last one, and the list grows only after
        // it has been closed, so the pointer stays good.
        m_.Files.emplace_back();
        if (kind == Kind::object) {
          beginFile(&m_.Files.back(), files);
        } else {
          manifestSlots_[files].note(typeError(where(files, ""), kindName(kind), "an object"));
          skipping_ = 1;
        }
        break;
      case Level::packs:
        m_.Packs.emplace_back();
        manifestSlots_[packs].note(typeError(packWhere(), kindName(kind), "text"));
        skipping_ = 1;
        break;
      case Level::file: {
        const std::optional<size_t> field = takeField();
        if (field) {
          fileSlots_[*field].note(typeError(where(fileOwner_, fileNames[*field]), kindName(kind),
                                            *field == size ? "a 64-bit integer" : "text"));
        }
        skipping_ = 1;
        break;
      }
    }
    return true;
  }

  bool close() {
    if (skipping_ > 0) {
      --skipping_;
      return true;
    }
    if (levels_.back() == Level::file) endFile();
    levels_.pop_back();
    return true;
  }

  static Error notAnObject(Kind kind) {
    return makeError(errc::bad_json,
                     std::string("json: the manifest is ") + kindName(kind) + ", not an object");
  }

  Manifest& m_;
  std::vector<Level> levels_;    // the records and lists open around the next event
  int skipping_ = 0;             // depth inside a value that is being skipped
  std::optional<size_t> field_;  // the field the next value sets, none to skip that value
  std::array<Slot, manifestNames.size()> manifestSlots_;
  std::array<Slot, 3> fileSlots_;
  File* file_ = nullptr;
  ManifestField fileOwner_ = files;
  std::optional<Error> documentError_;
  std::string syntaxError_;
};

}  // namespace

Result<Manifest> decodeManifest(std::string_view body) {
  std::string storage;
  const std::string_view text = json::readableText(body, storage);
  Manifest manifest;
  ManifestReader reader(manifest);
  try {
    if (!Value::sax_parse(text.data(), text.data() + text.size(), &reader,
                          Value::input_format_t::json, false)) {
      return fail(json::readerError(reader.syntaxError()));
    }
  } catch (const std::exception& e) {
    return fail(json::readerError(e.what()));
  }
  if (auto error = reader.valueError()) return fail(std::move(*error));
  return manifest;
}

}  // namespace morvane
