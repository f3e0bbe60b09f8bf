// A count with its noun, as the tool's messages print it: "1 file", "2 files", "0 blobs".
#pragma once

#include <string>
#include <string_view>

namespace morvane::tool {

// `noun` is the singular of a noun whose plural takes an "s" (every noun the tool counts).
inline std::string counted(long long n, std::string_view noun) {
  std::string text = std::to_string(n);
  text += ' ';
  text += noun;
  if (n != 1) text += 's';
  return text;
}

}  // namespace morvane::tool
