#include "tools/morvane-release/inspect.hpp"

#include "os/os.hpp"
#include "release/trailer.hpp"

namespace morvane::tool {

Result<LauncherConfig> inspect(const std::string& path) {
  auto file = os::readFile(path);
  if (!file) return fail(std::move(file.error()));
  auto split = SplitConfig(*file);
  if (!split) return fail(std::move(split.error()));
  return std::move(split->config);
}

}  // namespace morvane::tool
