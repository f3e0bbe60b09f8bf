/*
 * Passes a satisfied release rule straight through and wraps a broken one, so callers need to
 * handle just one error code.
 */
#include "tools/morvane-release/installable.hpp"

#include "release/release_rule.hpp"

namespace morvane::tool {

Status checkInstallable(const Manifest& manifest) {
  Status rule = checkReleaseRule(manifest);
  if (rule) return rule;
  // Built first, since the rule's error is moved in the return.
  std::string message = "the launcher would refuse this release: " + rule.error().message();
  return fail(wrapError(errc::invalid_argument, std::move(message), std::move(rule.error())));
}

}  // namespace morvane::tool
