/*
 * Appends site settings to a launcher build, checking address, key and channel before the input is
 * read. An input that already carries settings is refused or, with replace, cut back to the build
 * without them. The output is written in one last step, so a refusal leaves an existing one as it
 * was.
 */
#include "tools/morvane-release/stamp.hpp"

#include "os/os.hpp"
#include "release/manifest.hpp"
#include "release/site.hpp"
#include "release/trailer.hpp"
#include "tools/morvane-release/public_key_file.hpp"
#include "tools/morvane-release/site_layout.hpp"

namespace morvane::tool {
namespace {

std::unexpected<Error> refuse(std::string what) {
  return fail(makeError(errc::invalid_argument, std::move(what)));
}

}  // namespace

Status stamp(const StampOptions& options) {
  auto url = checkSiteUrl(options.site);
  if (!url) return url;
  if (!options.key.empty()) {
    auto key = checkPublicKey(options.key);
    if (!key) return fail(std::move(key.error()));
  }
  if (auto channel = checkChannel(options.channel); !channel) return channel;
  auto file = os::readFile(options.input);
  if (!file) return fail(std::move(file.error()));

  std::string_view exe = *file;
  auto split = SplitConfig(*file);
  if (split) {
    // Stamping twice would nest two trailers; only the outer one would count, and the
    // bare build's digest would no longer match the published one.
    if (!options.replace) {
      return refuse(quoted(options.input) + " is already stamped with the site " +
                    quoted(split->config.Site) + "; give --replace to stamp it anew");
    }
    // exe is only a view, so file and split have to live until AppendConfig has run.
    exe = split->exe;
  } else if (!is(split.error(), errc::no_trailer)) {
    // Only no_trailer means a bare build; where damaged settings begin is not known, so replace
    // does not help here.
    return refuse(quoted(options.input) + " ends in damaged site settings (" +
                  split.error().message() + "); stamp a bare build");
  }

  auto stamped = AppendConfig(exe, LauncherConfig{options.site, options.key, options.channel});
  if (!stamped) return fail(std::move(stamped.error()));
  return os::replaceFile(options.output, *stamped, 0755);
}

}  // namespace morvane::tool
