// The HTTP client the updater talks through. Requests are plain GETs (and HEADs, for the
// publishing tool's checks of a live site); a response is streamed into a sink so that no
// body has to be held in memory.
//
// The platform's implementation lives in the platform's folder below this one (libcurl in
// linux/, WinHTTP in windows/); tests inject clients of their own through Updater::Client.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace morvane {

// Where a response goes. The client calls status() once, for the final response after
// redirects, before any body byte, then data() for each chunk in order. Either may
// return an error to end the transfer at once; the client then returns that very error.
// Every call comes on the thread that called the client, one at a time, and none after
// the client's call returns; the transfer waits while a call runs (a slow disk slows it).
class ResponseSink {
 public:
  virtual ~ResponseSink() = default;
  // `contentLength` is -1 when the server did not say.
  virtual Status status(int code, std::string_view reason, int64_t contentLength) = 0;
  virtual Status data(std::span<const char> chunk) = 0;
  // The final response's Content-Type (empty when absent), just before status(). Only a
  // sink that reads several ranges from one body needs it.
  virtual void contentType(std::string_view /*type*/) {}
};

class PartSink;

// Bytes `first` to `last` of a resource, both included.
struct ByteRange {
  int64_t first = 0;
  int64_t last = 0;

  int64_t size() const noexcept { return last - first + 1; }
  bool operator==(const ByteRange&) const = default;
};

// Whether a 206's Content-Range header value names exactly `asked`: "bytes first-last/"
// and the resource's size or "*". An error (errc::bad_status) quoting what came otherwise.
Status checkContentRange(std::string_view header, ByteRange asked);

class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // GET `url`, streaming the final response into `sink`. The transfer ends promptly
  // once `stop` is requested (error code errc::canceled). An error before sink.status()
  // was called means no response came (name lookup, connection, TLS, redirect limit,
  // cancellation); after it, the body broke off or the sink refused it.
  // Safe to call from several threads at once.
  virtual Status get(const std::string& url, std::stop_token stop, ResponseSink& sink) = 0;

  // HEAD `url`: as get(), but the sink hears only status(), whose length is what the
  // server would send for a GET (-1 when it did not say); no body is asked for. The
  // platform's clients send a real HEAD; this fallback for other clients sends a GET and
  // ends it once the status is known.
  virtual Status head(const std::string& url, std::stop_token stop, ResponseSink& sink);

  // GET the bytes `range` of `url` with a Range header. A 206 reaches the sink only when
  // its Content-Range names exactly that range (checkContentRange); any other 206 ends
  // the transfer with that error before the sink hears of it, since a server that sent
  // other bytes than asked cannot be trusted for their place. Any other answer reaches the
  // sink as get() hands it over: a 200 carries the whole resource. This fallback for other
  // clients sends a plain GET, as a server that ignores ranges is asked.
  virtual Status getRange(const std::string& url, ByteRange range, std::stop_token stop,
                          ResponseSink& sink);

  // How a request for several ranges was answered.
  enum class RangesAnswer {
    parts,      // a 206 multipart/byteranges whose parts were exactly those asked, all handed on
    notProven,  // anything else that came whole: a 200, a 206 of one part, a 416, an error page
  };

  // GET the `ranges` of `url` (at least two, ascending, apart) in one request. Only a 206
  // multipart/byteranges reaches `parts`, through a ByterangesReader: parts exactly as asked
  // and in order. Any other answer ends the transfer at its head and comes back as
  // notProven, so the caller can ask for single ranges instead. An error is the transfer's
  // or the reader's (a part out of place, a body cut short); the parts already ended whole
  // were good. This fallback for other clients sends nothing and answers notProven: they
  // are asked single ranges only.
  virtual Result<RangesAnswer> getRanges(const std::string& url, std::span<const ByteRange> ranges,
                                         std::stop_token stop, PartSink& parts);
};

// The value of a Range header's ranges: "a-b,c-d".
std::string rangesText(std::span<const ByteRange> ranges);

// The platform's client: connect time-out 30 s, abort when under 1 byte arrived in 60 s,
// up to 10 redirects over http and https only, TLS always verified, one connection pool
// for the process, a User-Agent naming the launcher.
std::shared_ptr<HttpClient> newDefaultHttpClient();

// The request builder's test of an address: whether the platform's URL parser accepts
// `url` as an absolute address. The error names the address and the parser's reason.
Status checkRequestUrl(const std::string& url);

// No error when an answer comes in codings the client takes: no transfer coding but
// "chunked", no content coding but "identity". The client never asks for any other, so a
// site that sends one anyway is refused before a byte of the body is taken: a compressed
// body could decode to far more than it weighs. `transferEncoding` and `contentEncoding`
// are the headers' values (empty when absent; repeated headers joined with ",").
// errc::coded_transfer or errc::compressed (NetMessage::codedTransfer, ::compressed).
Status checkCodings(std::string_view transferEncoding, std::string_view contentEncoding);

// The status line as people read it: "503 Service Unavailable". A missing reason
// (HTTP/2 sends none) is filled in with the standard one for the code.
std::string statusLine(int code, std::string_view reason);
// The standard reason phrase of a status code, empty for an unknown code.
std::string_view standardReason(int code);

// A whole response held in memory, for small documents.
struct Response {
  int code = 0;
  std::string reason;
  std::string body;
  bool truncated = false;  // more than `maxBytes` arrived; body holds the first maxBytes
};

// GET into memory, keeping at most `maxBytes` of the body (a transfer that sends more is
// ended once maxBytes + 1 bytes were seen, and `truncated` is set; a negative maxBytes keeps
// the whole body). `responded` tells whether any response arrived, so callers can tell
// "no answer" from a broken body.
Result<Response> getWhole(HttpClient& client, const std::string& url, std::stop_token stop,
                          int64_t maxBytes, bool* responded = nullptr);

// getWhole for a body that is only wanted from a 200 answer: any other status ends the
// transfer at its head, and the Response then carries the code and reason without a body,
// so a broken or huge error page never hides the status or costs a download.
Result<Response> getWholeIfOk(HttpClient& client, const std::string& url, std::stop_token stop,
                              int64_t maxBytes);

}  // namespace morvane
