/*
 * Holds the parts of the HTTP client that do not depend on the platform: checks of headers, texts
 * for status lines and ranges, fetches into memory, and fallbacks for HEAD and range requests. The
 * fetches and head() wrap a call of get() in a sink that may end the transfer by returning an
 * error. The client hands that error back, so afterwards the sink is asked through ended() whether
 * the stop was its own, and only other errors are reported. checkContentRange() also serves the
 * multipart reader, for each part.
 */
#include "net/http.hpp"

#include <algorithm>
#include <charconv>

#include "base/ascii.hpp"
#include "base/quote.hpp"
#include "net/messages.hpp"

namespace morvane {

// The views point at string literals, so they stay valid for the whole run; a code that is not
// listed, such as 419, gives an empty one.
std::string_view standardReason(int code) {
  switch (code) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Content";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return {};
  }
}

std::string statusLine(int code, std::string_view reason) {
  std::string line = std::to_string(code);
  // The reason is the server's own text: only an excerpt of it reaches a message.
  const std::string text = reason.empty() ? std::string(standardReason(code)) : excerpt(reason);
  // An unknown code without a reason stays bare: 599 gives "599", with no trailing space.
  if (!text.empty()) {
    line += ' ';
    line += text;
  }
  return line;
}

namespace {

// Whether every comma-separated coding in `value` is `allowed` (letter case ignored).
bool onlyCoding(std::string_view value, std::string_view allowed) {
  // An empty value names no coding and passes, which is how an absent header is accepted.
  while (!value.empty()) {
    const size_t comma = value.find(',');
    std::string_view token = value.substr(0, comma);
    while (!token.empty() && (token.front() == ' ' || token.front() == '\t'))
      token.remove_prefix(1);
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
    // Empty items are skipped, so "chunked,,Chunked" passes for chunked, while "gzip, chunked"
    // fails at its first item.
    if (!token.empty() && !equalsIgnoringAsciiCase(token, allowed)) return false;
    // npos + 1 wraps to 0, so without this break remove_prefix() would take nothing off and the
    // last item would be read again for ever.
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return true;
}

}  // namespace

Status checkCodings(std::string_view transferEncoding, std::string_view contentEncoding) {
  // The transfer coding is tested first, so when both headers are unacceptable the error is
  // coded_transfer.
  if (!onlyCoding(transferEncoding, "chunked")) {
    return fail(makeError(errc::coded_transfer, net_messages::codedTransfer(transferEncoding)));
  }
  if (!onlyCoding(contentEncoding, "identity")) {
    return fail(makeError(errc::compressed, net_messages::compressed()));
  }
  return {};
}

namespace {

// Keeps the body in memory up to a limit and ends the transfer once the limit is passed.
class MemorySink final : public ResponseSink {
 public:
  MemorySink(Response& response, int64_t maxBytes, bool okOnly)
      : response_(response), maxBytes_(maxBytes), okOnly_(okOnly) {}

  Status status(int code, std::string_view reason, int64_t contentLength) override {
    responded_ = true;
    response_.code = code;
    response_.reason = reason;
    // Only exactly 200 passes; a 204 or 206 is refused too. The code and reason are already stored
    // by then, so the caller still gets them.
    if (okOnly_ && code != 200) {
      refused_ = true;
      return fail(makeError(errc::canceled, "response body not wanted"));
    }
    if (contentLength > 0) {
      // A length of 5000 with maxBytes_ at 1000 reserves 1000 bytes, and a negative maxBytes_
      // leaves only the cap of 16 MiB.
      const int64_t keep = maxBytes_ < 0 ? contentLength : std::min(contentLength, maxBytes_);
      // A declared length is only a hint: cap what is reserved up front.
      response_.body.reserve(static_cast<size_t>(std::min<int64_t>(keep, 16 << 20)));
    }
    return {};
  }

  Status data(std::span<const char> chunk) override {
    if (maxBytes_ >= 0) {
      // With maxBytes_ at 10 and 8 bytes held, room is 2: a chunk of 5 adds its first 2 bytes,
      // sets truncated and ends the transfer. A chunk of exactly 2 fits and leaves truncated
      // false, so a body of exactly maxBytes_ is not marked.
      const int64_t room = maxBytes_ - static_cast<int64_t>(response_.body.size());
      if (static_cast<int64_t>(chunk.size()) > room) {
        response_.body.append(chunk.data(), static_cast<size_t>(std::max<int64_t>(room, 0)));
        response_.truncated = true;
        return fail(makeError(errc::canceled, "response body over the limit"));
      }
    }
    response_.body.append(chunk.data(), chunk.size());
    return {};
  }

  bool responded() const noexcept { return responded_; }
  // Whether the sink itself ended the transfer: the response is then as the caller wants it.
  bool ended() const noexcept { return refused_ || response_.truncated; }

 private:
  // Belongs to the caller and must outlive the sink.
  Response& response_;
  int64_t maxBytes_;
  bool okOnly_;
  bool responded_ = false;
  bool refused_ = false;
};

Result<Response> fetchWhole(HttpClient& client, const std::string& url, std::stop_token stop,
                            int64_t maxBytes, bool okOnly, bool* responded) {
  Response response;
  MemorySink sink(response, maxBytes, okOnly);
  Status got = client.get(url, std::move(stop), sink);
  // Written before the error return below, so callers learn of an answer even when the body then
  // broke off. Null means the caller does not ask.
  if (responded != nullptr) *responded = sink.responded();
  // The sink's own refusals are the errors that still yield the response: the caller asked
  // for at most maxBytes, or for no error body, and gets just that.
  if (!got && !sink.ended()) return fail(std::move(got.error()));
  return response;
}

// Hands the status on and ends the transfer before any body byte.
class HeadOnlySink final : public ResponseSink {
 public:
  explicit HeadOnlySink(ResponseSink& sink) : sink_(sink) {}

  Status status(int code, std::string_view reason, int64_t contentLength) override {
    // The wrapped sink hears the status first. If it refuses, its error goes back with ended_
    // still false, and head() reports it as a failure.
    Status told = sink_.status(code, reason, contentLength);
    if (!told) return told;
    ended_ = true;
    return fail(makeError(errc::canceled, "response body not wanted"));
  }
  Status data(std::span<const char>) override { return {}; }
  bool ended() const noexcept { return ended_; }

 private:
  ResponseSink& sink_;
  bool ended_ = false;
};

}  // namespace

Status checkContentRange(std::string_view header, ByteRange asked) {
  // For 0-99 this is "bytes 0-99/"; the slash keeps "bytes 0-999/" from matching.
  const std::string expected =
      "bytes " + std::to_string(asked.first) + "-" + std::to_string(asked.last) + "/";
  std::string_view text = header;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.starts_with(expected)) {
    const std::string_view size = text.substr(expected.size());
    int64_t total = -1;
    const auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), total);
    // The number must fill the whole rest of the text and lie above last, as positions count from
    // zero: for 0-99 a size of 100 passes, while 99, "100x" and a number too big for int64_t are
    // refused.
    const bool known = ec == std::errc() && end == size.data() + size.size() && total > asked.last;
    if (size == "*" || known) return {};
  }
  return fail(
      makeError(errc::bad_status, net_messages::wrongRange(asked.first, asked.last, header)));
}

Status HttpClient::getRange(const std::string& url, ByteRange /*range*/, std::stop_token stop,
                            ResponseSink& sink) {
  return get(url, std::move(stop), sink);
}

Result<HttpClient::RangesAnswer> HttpClient::getRanges(const std::string& /*url*/,
                                                       std::span<const ByteRange> /*ranges*/,
                                                       std::stop_token /*stop*/,
                                                       PartSink& /*parts*/) {
  return RangesAnswer::notProven;
}

std::string rangesText(std::span<const ByteRange> ranges) {
  std::string text;
  for (const ByteRange& r : ranges) {
    // Ranges 0-99 and 200-299 give "0-99,200-299"; no ranges give an empty text. The unit prefix
    // of the header is left to the caller.
    if (!text.empty()) text += ',';
    text += std::to_string(r.first) + "-" + std::to_string(r.last);
  }
  return text;
}

Status HttpClient::head(const std::string& url, std::stop_token stop, ResponseSink& sink) {
  HeadOnlySink headOnly(sink);
  Status got = get(url, std::move(stop), headOnly);
  // Here headOnly ended the transfer after passing the status on, which is success. Without an
  // answer, or with a refusal by sink itself, ended() is false and the error stands.
  if (!got && headOnly.ended()) return {};
  return got;
}

Result<Response> getWhole(HttpClient& client, const std::string& url, std::stop_token stop,
                          int64_t maxBytes, bool* responded) {
  return fetchWhole(client, url, std::move(stop), maxBytes, false, responded);
}

Result<Response> getWholeIfOk(HttpClient& client, const std::string& url, std::stop_token stop,
                              int64_t maxBytes) {
  // The true makes MemorySink refuse any status but 200, and that refusal still comes back as a
  // Response rather than an error.
  return fetchWhole(client, url, std::move(stop), maxBytes, true, nullptr);
}

}  // namespace morvane
