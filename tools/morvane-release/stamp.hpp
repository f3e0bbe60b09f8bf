// stamp: a bare launcher build becomes the launcher a site hands out, by appending the
// site's address (and the studio's release key, when it signs) as the configuration
// trailer.
#pragma once

#include <string>

#include "base/error.hpp"

namespace morvane::tool {

struct StampOptions {
  std::string site;      // checked by checkSiteUrl
  std::string key;       // the release key in the trailer's form; empty: releases unsigned
  std::string channel;   // the channel the launcher asks for; empty: the default release
  std::string input;     // a bare launcher build
  std::string output;    // written whole through a rename, mode 0755
  bool replace = false;  // an input that is already stamped gets its old settings split off
};

Status stamp(const StampOptions& options);

}  // namespace morvane::tool
