// A blob served as a static server serves it, Range requests included, or with one of the
// faults caches and stores have been seen to make, counting every body byte it sends.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "tests/support/https_server.hpp"

namespace morvane::test {

// Several ranges asked at once are answered as a multipart/byteranges 206, one part a range
// in the order asked; a fault then touches the last part.
enum class RangeFault {
  none,        // one range "bytes=F-L" gets 206 and exactly those bytes
  ignored,     // every request gets 200 and the whole blob
  shifted,     // 206 with the bytes and Content-Range of the range 4 bytes further on
  wrongBytes,  // 206 naming the range asked, one byte of it flipped
  refused,     // 416 Range Not Satisfiable to every range
  onePart,     // several ranges get a plain 206 of the first one alone
  singleOnly,  // several ranges get 200 and the whole blob (a max_ranges of 1); one gets 206
  reordered,   // several ranges get their parts last first
};

// Body bytes a handler sent, over every request it answered.
using SentBytes = std::shared_ptr<std::atomic<int64_t>>;

// Answers `blob` at any path: a request without a Range header, or with one that is not
// a list of satisfiable "F-L" after "bytes=", gets 200 and the whole blob.
Handler rangedBlob(std::string blob, SentBytes sent, RangeFault fault = RangeFault::none);

}  // namespace morvane::test
