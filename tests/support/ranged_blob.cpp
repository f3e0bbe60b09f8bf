/*
 * Builds a request handler that serves one in-memory blob and can misbehave in a chosen way. The
 * Range header is parsed into checked spans, and the handler then picks a whole-blob 200, a 416, a
 * multipart 206 or a plain 206. Faults are applied to the spans or to the copied bytes, never to
 * the blob, so every request starts from the same data. The shared counter goes up before each
 * body is sent.
 */
#include "tests/support/ranged_blob.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

namespace morvane::test {
namespace {

// Both ends are inclusive, as in the header: 0-3 is four bytes.
struct Span {
  int64_t first = 0;
  int64_t last = 0;
};

// "F-L" within a resource of `size` bytes.
std::optional<Span> oneSpan(std::string_view text, int64_t size) {
  const size_t dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  Span span;
  const auto a = std::from_chars(text.data(), text.data() + dash, span.first);
  const auto b = std::from_chars(text.data() + dash + 1, text.data() + text.size(), span.last);
  // The pointer checks demand that digits fill each side, so "5-", "-5" and a range with a space
  // before it all fail. An end past the blob is rejected rather than cut: with 10 bytes, "4-9"
  // passes and "4-10" does not.
  if (a.ec != std::errc() || a.ptr != text.data() + dash || b.ec != std::errc() ||
      b.ptr != text.data() + text.size() || span.first > span.last || span.last >= size) {
    return std::nullopt;
  }
  return span;
}

// "bytes=F-L,F-L,...": empty when any of them is not satisfiable.
std::vector<Span> spans(std::string_view header, int64_t size) {
  constexpr std::string_view unit = "bytes=";
  if (!header.starts_with(unit)) return {};
  header.remove_prefix(unit.size());
  std::vector<Span> out;
  // "0-3,8-9" yields 0-3, drops four characters and then yields 8-9. A trailing comma leaves an
  // empty text, which rejects the whole list.
  for (;;) {
    const size_t comma = header.find(',');
    auto span = oneSpan(header.substr(0, comma), size);
    if (!span) return {};
    out.push_back(*span);
    if (comma == std::string_view::npos) return out;
    header.remove_prefix(comma + 1);
  }
}

std::string contentRangeOf(Span span, int64_t size) {
  return "bytes " + std::to_string(span.first) + "-" + std::to_string(span.last) + "/" +
         std::to_string(size);
}

// Clamped to the last byte: in 10 bytes, 2-5 becomes 6-9, but 4-9 shrinks to 8-9 and 9-9 does not
// change.
Span shiftedBy4(Span span, int64_t size) {
  return {std::min(span.first + 4, size - 1), std::min(span.last + 4, size - 1)};
}

std::string bytesOf(const std::string& blob, Span span) {
  return blob.substr(static_cast<size_t>(span.first),
                     static_cast<size_t>(span.last - span.first + 1));
}

// The multipart/byteranges body of `asked`, the fault on its last part.
std::string multipartBody(const std::string& blob, std::vector<Span> asked, RangeFault fault,
                          std::string_view boundary) {
  const auto size = static_cast<int64_t>(blob.size());
  std::string body;
  // `asked` is a copy, so reversing it does not touch the caller's list.
  if (fault == RangeFault::reordered) std::reverse(asked.begin(), asked.end());
  for (size_t i = 0; i < asked.size(); ++i) {
    const bool last = i + 1 == asked.size();
    // Shifting the span before the copy keeps the part's Content-Range in agreement with its
    // bytes.
    const Span span = last && fault == RangeFault::shifted ? shiftedBy4(asked[i], size) : asked[i];
    std::string bytes = bytesOf(blob, span);
    // Flipped after the copy, so the header still names the asked range. A span holds at least one
    // byte, so the middle index exists.
    if (last && fault == RangeFault::wrongBytes) bytes[bytes.size() / 2] ^= 1;
    body += "\r\n--" + std::string(boundary) +
            "\r\nContent-Type: application/octet-stream\r\nContent-Range: " +
            contentRangeOf(span, size) + "\r\n\r\n" + bytes;
  }
  body += "\r\n--" + std::string(boundary) + "--\r\n";
  return body;
}

}  // namespace

Handler rangedBlob(std::string blob, SentBytes sent, RangeFault fault) {
  return [blob = std::move(blob), sent = std::move(sent), fault](const Request& request,
                                                                 Reply& reply) {
    const auto size = static_cast<int64_t>(blob.size());
    // An empty list means the whole blob is sent, and that is tested first: even with `refused`, a
    // request without a usable range gets 200.
    const std::vector<Span> asked = spans(request.header("Range"), size);
    // Counted before the bytes go out: the client may have read them all, and the test
    // looked at the count, before this thread comes back from sending.
    if (asked.empty() || fault == RangeFault::ignored ||
        (fault == RangeFault::singleOnly && asked.size() > 1)) {
      sent->fetch_add(size);
      if (reply.head(200, "OK", size)) reply.body(blob);
      return;
    }
    if (fault == RangeFault::refused) {
      reply.head(416, "Range Not Satisfiable", 0);
      return;
    }
    // With `onePart`, several ranges fall through to the single-range answer below, which uses
    // only the first.
    if (asked.size() > 1 && fault != RangeFault::onePart) {
      constexpr std::string_view boundary = "3d6b6a416f9b5";
      const std::string body = multipartBody(blob, asked, fault, boundary);
      // The count includes the delimiters and part headers, so it exceeds the number of blob bytes
      // asked for.
      sent->fetch_add(static_cast<int64_t>(body.size()));
      if (reply.head(
              206, "Partial Content", static_cast<int64_t>(body.size()),
              {{"Content-Type", "multipart/byteranges; boundary=" + std::string(boundary)}})) {
        reply.body(body);
      }
      return;
    }
    const Span span =
        fault == RangeFault::shifted ? shiftedBy4(asked.front(), size) : asked.front();
    std::string body = bytesOf(blob, span);
    if (fault == RangeFault::wrongBytes) body[body.size() / 2] ^= 1;
    const std::string contentRange = contentRangeOf(span, size);
    sent->fetch_add(static_cast<int64_t>(body.size()));
    if (reply.head(206, "Partial Content", static_cast<int64_t>(body.size()),
                   {{"Content-Range", contentRange}})) {
      reply.body(body);
    }
  };
}

}  // namespace morvane::test
