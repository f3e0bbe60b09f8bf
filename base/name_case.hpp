// Letter case of file names as Windows' file systems ignore it, for the scripts a game is
// likely to use: Latin (ASCII and Latin-1), Greek and Cyrillic. The comparison is the same
// on every platform, so a release that one player's disk would merge into one file is
// refused for everybody, not only on Windows.
#pragma once

#include <string>
#include <string_view>

namespace morvane {

// `text` with every capital of those scripts made small. Each folded letter keeps its
// UTF-8 length, so the result is as long as `text` and a prefix of `text` folds to the
// same-length prefix of the result. Bytes outside UTF-8 are kept as they are.
std::string foldNameCase(std::string_view text);

}  // namespace morvane
