#include "release/release_rule.hpp"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/control_characters.hpp"
#include "base/name_case.hpp"
#include "base/quote.hpp"
#include "release/messages.hpp"

namespace morvane {
namespace {

namespace say = release_messages;

// Walks the rule in its order and stops as soon as `each` asks to.
class RuleWalk {
 public:
  RuleWalk(const Manifest& manifest, const std::function<bool(Error)>& each)
      : m_(manifest), each_(each) {}

  void run() { files() && folders() && executable() && version() && launcher() && packs(); }

 private:
  bool report(Message text) { return each_(makeError(errc::bad_manifest, std::move(text))); }

  // Paths, digests, sizes and their sum, and repeats, file by file.
  bool files() {
    folded_.resize(m_.Files.size());
    int64_t total = 0;
    bool overflowed = false;
    for (size_t i = 0; i < m_.Files.size(); ++i) {
      const File& file = m_.Files[i];
      if (!ValidPath(file.Path) || !ValidHash(file.SHA256) || file.Size < 0) {
        if (!report(say::strangeFile(file.Path))) return false;
        continue;
      }
      if (!overflowed && __builtin_add_overflow(total, file.Size, &total)) {
        overflowed = true;
        if (!report(say::filesTooLarge(file.Path))) return false;
      }
      folded_[i] = foldNameCase(file.Path);
    }
    // Views into folded_, which no longer changes.
    for (size_t i = 0; i < m_.Files.size(); ++i) {
      if (folded_[i].empty()) continue;
      const auto [seen, added] = listed_.emplace(folded_[i], i);
      if (added) continue;
      const std::string& first = m_.Files[seen->second].Path;
      const std::string& again = m_.Files[i].Path;
      if (!report(say::fileTwice(again, first))) return false;
    }
    return true;
  }

  // A listed path that is also a folder on the way to another listed path.
  bool folders() {
    for (size_t i = 0; i < m_.Files.size(); ++i) {
      const std::string_view path = folded_[i];
      for (size_t slash = path.find('/'); slash != std::string_view::npos;
           slash = path.find('/', slash + 1)) {
        const auto file = listed_.find(path.substr(0, slash));
        if (file == listed_.end()) continue;
        if (!report(say::fileAndFolder(m_.Files[file->second].Path, m_.Files[i].Path))) {
          return false;
        }
        break;
      }
    }
    return true;
  }

  bool executable() {
    if (!ValidPath(m_.Executable)) {
      return report(say::strangeExecutable(m_.Executable));
    }
    for (const File& file : m_.Files) {
      if (file.Path == m_.Executable) return true;
    }
    return report(say::noExecutable(m_.Executable));
  }

  bool version() {
    if (!hasControlCharacter(m_.Version)) return true;
    return report(say::strangeVersion(m_.Version));
  }

  bool launcher() {
    if (!m_.Launcher || (ValidHash(m_.Launcher->SHA256) && m_.Launcher->Size >= 0)) return true;
    return report(say::strangeLauncher(m_.Launcher->SHA256));
  }

  // A pack is fetched by its digest, so the digest is checked as a file's is; a pack named
  // twice would be fetched twice.
  bool packs() {
    std::unordered_map<std::string_view, size_t> seen;
    for (const std::string& pack : m_.Packs) {
      if (!ValidHash(pack)) {
        if (!report(say::strangePack(pack))) return false;
      } else if (!seen.emplace(pack, 0).second) {
        if (!report(say::packTwice(pack))) return false;
      }
    }
    return true;
  }

  // Both references are borrowed, so a walk must not outlive the call that supplied them.
  const Manifest& m_;
  const std::function<bool(Error)>& each_;
  // Each file's path with letter case folded; empty for a file refused already.
  std::vector<std::string> folded_;
  // Folded path to the index in Files of its first listing.
  std::unordered_map<std::string_view, size_t> listed_;
};

}  // namespace

void releaseRuleProblems(const Manifest& manifest, const std::function<bool(Error)>& each) {
  RuleWalk(manifest, each).run();
}

Status checkReleaseRule(const Manifest& manifest) {
  std::optional<Error> first;
  releaseRuleProblems(manifest, [&](Error error) {
    first = std::move(error);
    return false;
  });
  if (first) return fail(std::move(*first));
  return {};
}

}  // namespace morvane
