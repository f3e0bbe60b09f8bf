#include "release/manifest.hpp"

#include <limits>

#include "release/json.hpp"

namespace morvane {
namespace {

// ---- %q --------------------------------------------------------------------------------

size_t utf8SequenceLength(std::string_view text, size_t i) noexcept {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const auto cont = [&](size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return k < text.size() && byte(k) >= lo && byte(k) <= hi;
  };
  const unsigned char c = byte(i);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const bool second = cont(i + 1, c == 0xE0 ? 0xA0 : 0x80, c == 0xED ? 0x9F : 0xBF);
    return second && cont(i + 2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const bool second = cont(i + 1, c == 0xF0 ? 0x90 : 0x80, c == 0xF4 ? 0x8F : 0xBF);
    return second && cont(i + 2) && cont(i + 3) ? 4 : 0;
  }
  return 0;
}

void appendHex(std::string& out, uint32_t value, int digits) {
  static constexpr char hex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out.push_back(hex[(value >> shift) & 0xF]);
}

// ---- decoding --------------------------------------------------------------------------

using json::Value;

// Where a member sits in the manifest ("files[3].size"), spelled out only for an error.
struct Where {
  std::string_view parent;  // "", "files" or "launcher"
  long index = -1;          // the entry of "files", or -1
  std::string_view name;

  std::string text() const {
    std::string out(parent);
    if (index >= 0) out += "[" + std::to_string(index) + "]";
    if (!out.empty()) out.push_back('.');
    out.append(name);
    return out;
  }
};

const char* kindName(const Value& value) {
  switch (value.type()) {
    case Value::value_t::object:
      return "an object";
    case Value::value_t::array:
      return "an array";
    case Value::value_t::string:
      return "text";
    case Value::value_t::boolean:
      return "a boolean";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float:
      return "a number";
    default:
      return "a value of another kind";
  }
}

Error typeError(const Where& where, std::string_view found, std::string_view wanted) {
  std::string message = "json: manifest member \"" + where.text() + "\" is ";
  message.append(found);
  message += ", not ";
  message.append(wanted);
  return makeError(errc::bad_json, std::move(message));
}

// Fills the records member by member; a member of the wrong kind is noted and the others
// are still filled in, the first such error being the one reported.
class Decoder {
 public:
  std::optional<Error>& error() { return error_; }

  void text(const Value& object, const Where& where, std::string& field) {
    const Value* v = member(object, where.name);
    if (v == nullptr) return;
    if (!v->is_string()) return note(typeError(where, kindName(*v), "text"));
    field = v->get_ref<const std::string&>();
  }

  void integer(const Value& object, const Where& where, int64_t& field) {
    const Value* v = member(object, where.name);
    if (v == nullptr) return;
    constexpr auto largest = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (v->is_number_unsigned()) {
      if (v->get<uint64_t>() <= largest) {
        field = static_cast<int64_t>(v->get<uint64_t>());
        return;
      }
    } else if (v->is_number_integer()) {
      field = v->get<int64_t>();
      return;
    }
    // nlohmann reads an integer past the unsigned range, and every fraction or exponent,
    // as a floating-point number.
    note(typeError(where, v->is_number() ? v->dump() : kindName(*v), "a 64-bit integer"));
  }

  void time(const Value& object, const Where& where, os::TimePoint& field) {
    const Value* v = member(object, where.name);
    if (v == nullptr) return;
    if (!v->is_string()) return note(typeError(where, kindName(*v), "an RFC 3339 time text"));
    auto t = json::parseTime(v->get_ref<const std::string&>());
    if (!t) return note(t.error());
    field = *t;
  }

  void file(const Value& value, std::string_view parent, long index, File& out) {
    if (!value.is_object()) {
      return note(
          typeError({"", -1, index < 0 ? parent : "files[]"}, kindName(value), "an object"));
    }
    text(value, {parent, index, "path"}, out.Path);
    integer(value, {parent, index, "size"}, out.Size);
    text(value, {parent, index, "sha256"}, out.SHA256);
  }

  void files(const Value& object, std::vector<File>& out) {
    const Value* v = member(object, "files");
    if (v == nullptr) return;
    if (!v->is_array()) return note(typeError({"", -1, "files"}, kindName(*v), "an array"));
    out.resize(v->size());
    for (size_t i = 0; i < out.size(); ++i) {
      const Value& entry = (*v)[i];
      if (!entry.is_null()) file(entry, "files", static_cast<long>(i), out[i]);
    }
  }

  void launcher(const Value& object, std::optional<File>& out) {
    const Value* v = member(object, "launcher");
    if (v == nullptr) return;
    out.emplace();
    file(*v, "launcher", -1, *out);
  }

 private:
  // The member `name` of `object`, or nullptr when it is missing or null.
  static const Value* member(const Value& object, std::string_view name) {
    const Value* found = json::findMember(object, name);
    return found == nullptr || found->is_null() ? nullptr : found;
  }

  void note(Error error) {
    if (!error_) error_ = std::move(error);
  }

  std::optional<Error> error_;
};

// ---- encoding --------------------------------------------------------------------------

// Compact JSON, or the layout of Go's MarshalIndent with two blanks a level.
class Writer {
 public:
  explicit Writer(bool indent) : indent_(indent) {}

  void key(std::string_view name, int depth, bool first) {
    if (!first) out_.push_back(',');
    newline(depth);
    json::appendString(out_, name);
    out_.append(indent_ ? ": " : ":");
  }
  void newline(int depth) {
    if (!indent_) return;
    out_.push_back('\n');
    out_.append(static_cast<size_t>(depth) * 2, ' ');
  }
  std::string& out() { return out_; }

 private:
  bool indent_;
  std::string out_;
};

void writeFile(Writer& w, const File& file, int depth) {
  std::string& out = w.out();
  out.push_back('{');
  w.key("path", depth + 1, true);
  json::appendString(out, file.Path);
  w.key("size", depth + 1, false);
  json::appendInt(out, file.Size);
  w.key("sha256", depth + 1, false);
  json::appendString(out, file.SHA256);
  w.newline(depth);
  out.push_back('}');
}

}  // namespace

int64_t Manifest::Size() const noexcept {
  // Sizes come from the site; a sum past the 64-bit range stops at its end rather than
  // wrapping round to a negative total.
  int64_t total = 0;
  for (const File& file : Files) {
    if (__builtin_add_overflow(total, file.Size, &total)) {
      return file.Size < 0 ? std::numeric_limits<int64_t>::min()
                           : std::numeric_limits<int64_t>::max();
    }
  }
  return total;
}

std::string cleanSlashPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::string out;
  out.reserve(path.size());
  if (rooted) out.push_back('/');
  // Below this length the result holds only ".." elements (or the root), which a later
  // ".." must not eat.
  size_t floor = out.size();
  size_t i = rooted ? 1 : 0;
  while (i < path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(i, end - i);
    i = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (out.size() > floor) {
        const size_t cut = out.find_last_of('/');
        out.resize(cut == std::string::npos || cut < floor ? floor : cut);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out.append("..");
        floor = out.size();
      }
      continue;
    }
    if (out.size() > (rooted ? 1u : 0u)) out.push_back('/');
    out.append(element);
  }
  if (out.empty()) return ".";
  return out;
}

bool ValidPath(std::string_view path) noexcept {
  if (path.empty()) return false;
  if (path.find('\\') != std::string_view::npos) return false;
  if (path.front() == '/') return false;
  if (path.find(':') != std::string_view::npos) return false;
  // Cleaning allocates; a path of plain elements is its own cleaning, so the check can be
  // made on the elements themselves and the rest of the steps follow from it.
  size_t start = 0;
  while (true) {
    const size_t end = path.find('/', start);
    const std::string_view element =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (element.empty() || element == "." || element == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool ValidHash(std::string_view digest) noexcept {
  if (digest.size() != 64) return false;
  for (char c : digest) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Result<Manifest> decodeManifest(std::string_view body) {
  auto document = json::parseFirst(body);
  if (!document) return fail(document.error());
  Manifest manifest;
  const Value& root = *document;
  if (root.is_null()) return manifest;
  if (!root.is_object()) {
    return fail(makeError(errc::bad_json, std::string("json: the manifest is ") + kindName(root) +
                                              ", not an object"));
  }
  Decoder decoder;
  decoder.text(root, {"", -1, "version"}, manifest.Version);
  decoder.time(root, {"", -1, "publishedAt"}, manifest.PublishedAt);
  decoder.text(root, {"", -1, "executable"}, manifest.Executable);
  decoder.files(root, manifest.Files);
  decoder.launcher(root, manifest.Launcher);
  if (decoder.error()) return fail(std::move(*decoder.error()));
  return manifest;
}

Status validateManifest(const Manifest& manifest) {
  for (const File& file : manifest.Files) {
    if (!ValidPath(file.Path) || !ValidHash(file.SHA256)) {
      return fail(makeError(errc::bad_manifest,
                            "в описании версии странный файл " + morvane::quoted(file.Path)));
    }
  }
  if (!ValidPath(manifest.Executable)) {
    return fail(makeError(errc::bad_manifest, "в описании версии странный путь к игре " +
                                                  morvane::quoted(manifest.Executable)));
  }
  return {};
}

Result<std::string> encodeManifest(const Manifest& manifest, bool indent) {
  auto publishedAt = json::formatTime(manifest.PublishedAt, 0);
  if (!publishedAt) return fail(publishedAt.error());
  Writer w(indent);
  std::string& out = w.out();
  out.reserve(128 + manifest.Files.size() * 128);
  out.push_back('{');
  w.key("version", 1, true);
  json::appendString(out, manifest.Version);
  w.key("publishedAt", 1, false);
  json::appendString(out, *publishedAt);
  w.key("executable", 1, false);
  json::appendString(out, manifest.Executable);
  w.key("files", 1, false);
  out.push_back('[');
  for (size_t i = 0; i < manifest.Files.size(); ++i) {
    if (i > 0) out.push_back(',');
    w.newline(2);
    writeFile(w, manifest.Files[i], 2);
  }
  if (!manifest.Files.empty()) w.newline(1);
  out.push_back(']');
  if (manifest.Launcher) {
    w.key("launcher", 1, false);
    writeFile(w, *manifest.Launcher, 1);
  }
  w.newline(0);
  out.push_back('}');
  return std::move(out);
}

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t len = utf8SequenceLength(text, i);
    if (len == 0) {
      out.append("\\x");
      appendHex(out, c, 2);
      ++i;
      continue;
    }
    if (len == 1) {
      switch (c) {
        case '"':
          out.append("\\\"");
          break;
        case '\\':
          out.append("\\\\");
          break;
        case '\a':
          out.append("\\a");
          break;
        case '\b':
          out.append("\\b");
          break;
        case '\f':
          out.append("\\f");
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\t':
          out.append("\\t");
          break;
        case '\v':
          out.append("\\v");
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out.append("\\x");
            appendHex(out, c, 2);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    // The C1 controls and the line and paragraph separators would break the line a
    // message is shown on.
    const auto b1 = static_cast<unsigned char>(text[i + 1]);
    const bool c1 = c == 0xC2 && b1 < 0xA0;
    const bool separator =
        c == 0xE2 && b1 == 0x80 && (text[i + 2] == '\xA8' || text[i + 2] == '\xA9');
    if (c1 || separator) {
      const uint32_t code = c1 ? b1 : 0x2000u | (static_cast<unsigned char>(text[i + 2]) - 0x80u);
      out.append("\\u");
      appendHex(out, code, 4);
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

}  // namespace morvane
