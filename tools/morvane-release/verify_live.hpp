// verify against a live site: what players are served, through the launcher's own HTTP
// client (same TLS checks, proxies and redirects). Each named channel's manifest gets the
// same checks as in a folder; each blob it names must answer 200 with its size, asked with
// HEAD, or, with `deep`, downloaded and hashed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "net/http.hpp"
#include "tools/morvane-release/verify.hpp"

namespace morvane::tool {

struct LiveVerifyOptions {
  std::string site;                   // the address a launcher is stamped with
  std::vector<std::string> channels;  // empty: the default release only; "" is the default
  bool deep = false;
  unsigned workers = 8;                // requests at once
  std::shared_ptr<HttpClient> client;  // none: the platform's default client
  // The release key (DER SubjectPublicKeyInfo); with one, each manifest's signature must
  // answer 200 and verify under it.
  std::string key;
  // The origin behind the site's edge, checked the same way after it: an edge answers
  // from its cache what the origin may have lost.
  std::string origin;
};

VerifyReport verifyLiveSite(const LiveVerifyOptions& options);

}  // namespace morvane::tool
