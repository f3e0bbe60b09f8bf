/*
 * Reads a launcher file whole, lets SplitConfig part the settings from it, and returns them, or an
 * error reworded for the publisher with SplitConfig's own error kept as its cause.
 */
#include "tools/morvane-release/inspect.hpp"

#include "base/quote.hpp"
#include "os/os.hpp"

namespace morvane::tool {

Result<LauncherConfig> inspect(const std::string& path) {
  auto file = os::readFile(path);
  if (!file) return fail(std::move(file.error()));
  auto split = SplitConfig(*file);
  if (split) return std::move(split->config);
  // SplitConfig's own texts speak to a player; whoever inspects a build is its publisher.
  Error cause = std::move(split.error());
  if (is(cause, errc::no_trailer)) {
    return fail(wrapError(errc::no_trailer,
                          quoted(path) + " is a bare launcher build: no site is stamped on it",
                          std::move(cause)));
  }
  // An error that is neither a missing nor a damaged trailer comes out as errc::bad_json, whatever
  // its own code was.
  const errc code = is(cause, errc::damaged_trailer) ? errc::damaged_trailer : errc::bad_json;
  return fail(wrapError(code,
                        quoted(path) + " ends in damaged site settings; stamp the bare build again",
                        std::move(cause)));
}

}  // namespace morvane::tool
