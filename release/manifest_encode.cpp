/*
 * Writes a manifest as JSON text by appending to one string that the Writer owns. Separators and
 * line breaks come from the Writer, while values are appended straight to the same string through
 * out(), so the order of calls is the order of the output. Members have a fixed order, and a
 * signature covers the exact bytes, so reordering or respacing them changes what is signed.
 */
#include "json/json.hpp"
#include "release/manifest.hpp"

namespace morvane {
namespace {

// Compact JSON, or one member or element a line, indented two blanks a level.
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

// The depth is that of the braces; members sit one deeper. A "files" entry passes 2, so its
// members are indented by 6 blanks.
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

Result<std::string> encodeManifest(const Manifest& manifest, bool indent) {
  // Formatted first, so that a time that cannot be written fails before any output is built.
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
  w.key("channel", 1, false);
  json::appendString(out, manifest.Channel);
  w.key("executable", 1, false);
  json::appendString(out, manifest.Executable);
  w.key("files", 1, false);
  out.push_back('[');
  for (size_t i = 0; i < manifest.Files.size(); ++i) {
    if (i > 0) out.push_back(',');
    w.newline(2);
    writeFile(w, manifest.Files[i], 2);
  }
  // Skipped for an empty list, which stays [] even when indented.
  if (!manifest.Files.empty()) w.newline(1);
  out.push_back(']');
  if (manifest.Launcher) {
    w.key("launcher", 1, false);
    writeFile(w, *manifest.Launcher, 1);
  }
  // Left out when empty, as "launcher" is: a release without packs is written, and so
  // signed, exactly as before packs existed.
  if (!manifest.Packs.empty()) {
    w.key("packs", 1, false);
    out.push_back('[');
    for (size_t i = 0; i < manifest.Packs.size(); ++i) {
      if (i > 0) out.push_back(',');
      w.newline(2);
      json::appendString(out, manifest.Packs[i]);
    }
    w.newline(1);
    out.push_back(']');
  }
  w.newline(0);
  out.push_back('}');
  // A plain return would copy, since out is a reference to the Writer's member.
  return std::move(out);
}

}  // namespace morvane
