/*
 * Counts a body's bytes as its chunks arrive and fails once the whole, or one run between quotes
 * or structural characters, passes its ceiling. The scan's place is kept in members, so chunks
 * must come in order; a text or escape cut by a chunk's end goes on in the next.
 */
#include "release/manifest_body_limit.hpp"

#include <string>

#include "release/messages.hpp"

namespace morvane {
namespace {}  // namespace

Status ManifestBodyLimit::take(std::string_view chunk) {
  total_ += static_cast<int64_t>(chunk.size());
  if (total_ > maxBytes_) {
    return fail(makeError(errc::too_large, release_messages::manifestTooLarge(maxBytes_)));
  }
  size_t i = 0;
  while (i < chunk.size()) {
    if (inText_) {
      if (escaped_) {
        // The byte after a backslash is text whatever it is, so \" does not end the text.
        escaped_ = false;
        ++run_;
        ++i;
        continue;
      }
      // Most of a body is text: skip to the next quote or backslash at once.
      const size_t stop = chunk.find_first_of("\"\\", i);
      const size_t end = stop == std::string_view::npos ? chunk.size() : stop;
      run_ += static_cast<int64_t>(end - i);
      i = end;
      if (run_ > maxTokenBytes_) break;
      if (i < chunk.size()) {
        if (chunk[i] == '"') {
          inText_ = false;
          run_ = 0;
        } else {
          escaped_ = true;
          ++run_;
        }
        ++i;
      }
    } else {
      switch (chunk[i]) {
        case '"':
          inText_ = true;
          run_ = 0;
          break;
        case '{':
        case '}':
        case '[':
        case ']':
        case ',':
        case ':':
          run_ = 0;
          break;
        default:
          ++run_;
      }
      ++i;
    }
    if (run_ > maxTokenBytes_) break;
  }
  // Also catches a run that passed the ceiling on an escaped byte ending the chunk, where continue
  // skipped the check above.
  if (run_ > maxTokenBytes_) {
    return fail(makeError(errc::too_large, release_messages::manifestValueTooLong(maxTokenBytes_)));
  }
  return {};
}

}  // namespace morvane
