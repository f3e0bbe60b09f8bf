// Lexical path handling shared by both platforms; only the separator differs.
#include <string>
#include <vector>

#include "os/os.hpp"

namespace morvane::os {
namespace {

bool isSeparator(char c) noexcept { return c == '/' || c == pathSeparator(); }

// Whether `path` begins with a network name, \\server\share, on Windows.
bool isUnc(std::string_view path) noexcept {
  return pathSeparator() == '\\' && path.size() > 2 && isSeparator(path[0]) &&
         isSeparator(path[1]) && !isSeparator(path[2]);
}

// Length of a leading volume name on Windows: a drive ("C:") or a network name
// ("\\server\share", which keeps its two leading separators); 0 elsewhere.
size_t volumeLength(std::string_view path) noexcept {
  if (pathSeparator() != '\\') return 0;
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'))) {
    return 2;
  }
  if (!isUnc(path)) return 0;
  size_t end = 2;
  for (int element = 0; element < 2; ++element) {
    while (end < path.size() && !isSeparator(path[end])) ++end;
    if (element == 0 && end < path.size()) ++end;
  }
  return end;
}

}  // namespace

std::string cleanPath(std::string_view path) {
  const char sep = pathSeparator();
  const size_t volume = volumeLength(path);
  std::string prefix(path.substr(0, volume));
  for (char& c : prefix) {
    if (isSeparator(c)) c = sep;
  }
  std::string_view rest = path.substr(volume);
  // A network name is always the root of its share.
  const bool rooted = (!rest.empty() && isSeparator(rest.front())) || isUnc(path);

  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && isSeparator(rest[i])) ++i;
    size_t start = i;
    while (i < rest.size() && !isSeparator(rest[i])) ++i;
    std::string_view element = rest.substr(start, i - start);
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(element);  // a relative path keeps its leading ".."
      }
      continue;
    }
    parts.push_back(element);
  }

  std::string out = prefix;
  if (rooted) out += sep;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += sep;
    out += parts[k];
  }
  if (out.empty()) return ".";
  if (out == prefix && !rooted) out += '.';
  return out;
}

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return b.empty() ? std::string() : cleanPath(b);
  if (b.empty()) return cleanPath(a);
  std::string joined(a);
  joined += pathSeparator();
  joined += b;
  return cleanPath(joined);
}

std::string parentPath(std::string_view path) {
  size_t end = path.size();
  while (end > 0 && !isSeparator(path[end - 1])) --end;
  if (end == 0) return ".";
  return cleanPath(path.substr(0, end));
}

std::string releasePathOnDisk(std::string_view dir, std::string_view releasePath) {
  std::string local(releasePath);
  if (pathSeparator() != '/') {
    for (char& c : local) {
      if (c == '/') c = pathSeparator();
    }
  }
  return joinPath(dir, local);
}

}  // namespace morvane::os
