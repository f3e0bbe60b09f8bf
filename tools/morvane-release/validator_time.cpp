/*
 * Reads and moves file times so that a replacement differs from its predecessor in whole seconds.
 */
#include "tools/morvane-release/validator_time.hpp"

#include <chrono>

namespace morvane::tool {

std::optional<os::TimePoint> modTimeOf(const std::string& path) {
  auto info = os::statFile(path);
  if (!info) return std::nullopt;
  return info->modTime;
}

Status dateAfter(const std::string& path, const std::optional<os::TimePoint>& replaced) {
  if (!replaced) return {};
  using std::chrono::floor;
  using std::chrono::seconds;
  auto info = os::statFile(path);
  if (!info) return fail(std::move(info.error()));
  // If the old file is dated 10.7, next is 11: a new file at 10.9 is moved to 11, one at 11.2
  // stays.
  const auto next = floor<seconds>(*replaced) + seconds(1);
  if (floor<seconds>(info->modTime) >= next) return {};
  return os::setModTime(path, next);
}

}  // namespace morvane::tool
