#include "tests/support/ranged_blob.hpp"

#include <charconv>
#include <optional>
#include <string_view>

namespace morvane::test {
namespace {

struct Span {
  int64_t first = 0;
  int64_t last = 0;
};

// "bytes=F-L" within a resource of `size` bytes.
std::optional<Span> singleRange(std::string_view header, int64_t size) {
  constexpr std::string_view unit = "bytes=";
  if (!header.starts_with(unit)) return std::nullopt;
  header.remove_prefix(unit.size());
  const size_t dash = header.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  Span span;
  const auto a = std::from_chars(header.data(), header.data() + dash, span.first);
  const auto b =
      std::from_chars(header.data() + dash + 1, header.data() + header.size(), span.last);
  if (a.ec != std::errc() || a.ptr != header.data() + dash || b.ec != std::errc() ||
      b.ptr != header.data() + header.size() || span.first > span.last || span.last >= size) {
    return std::nullopt;
  }
  return span;
}

}  // namespace

Handler rangedBlob(std::string blob, SentBytes sent, RangeFault fault) {
  return [blob = std::move(blob), sent = std::move(sent), fault](const Request& request,
                                                                 Reply& reply) {
    const auto size = static_cast<int64_t>(blob.size());
    auto span = singleRange(request.header("Range"), size);
    // Counted before the bytes go out: the client may have read them all, and the test
    // looked at the count, before this thread comes back from sending.
    if (!span || fault == RangeFault::ignored) {
      sent->fetch_add(size);
      if (reply.head(200, "OK", size)) reply.body(blob);
      return;
    }
    if (fault == RangeFault::refused) {
      reply.head(416, "Range Not Satisfiable", 0);
      return;
    }
    if (fault == RangeFault::shifted) {
      span->first = std::min(span->first + 4, size - 1);
      span->last = std::min(span->last + 4, size - 1);
    }
    std::string body = blob.substr(static_cast<size_t>(span->first),
                                   static_cast<size_t>(span->last - span->first + 1));
    if (fault == RangeFault::wrongBytes) body[body.size() / 2] ^= 1;
    const std::string contentRange = "bytes " + std::to_string(span->first) + "-" +
                                     std::to_string(span->last) + "/" + std::to_string(size);
    sent->fetch_add(static_cast<int64_t>(body.size()));
    if (reply.head(206, "Partial Content", static_cast<int64_t>(body.size()),
                   {{"Content-Range", contentRange}})) {
      reply.body(body);
    }
  };
}

}  // namespace morvane::test
