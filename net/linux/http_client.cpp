#include "net/linux/http_client.hpp"

#include <curl/curl.h>

#include <array>
#include <charconv>
#include <cstring>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "base/ascii.hpp"
#include "base/quote.hpp"
#include "generated/build_version.hpp"
#include "net/byteranges_reader.hpp"
#include "net/linux/handle_pool.hpp"
#include "os/os.hpp"

namespace morvane {
namespace {

using curl::Attached;
using curl::CurlPool;
using curl::initCurlOnce;
using curl::Lease;
using curl::processPool;

class CurlCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "curl"; }
  std::string message(int value) const override {
    return curl_easy_strerror(static_cast<CURLcode>(value));
  }
};

Error curlError(CURLcode code, const char* detail) {
  std::string message = curl_easy_strerror(code);
  if (detail != nullptr && detail[0] != '\0' && message != detail) {
    message += ": ";
    message += detail;
  }
  return Error(std::error_code(code, curlCategory()), std::move(message));
}

Error canceledError() { return makeError(errc::canceled, "request canceled"); }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// One transfer's view of the responses as their headers arrive. libcurl hands over the
// header block of every response, redirects and interim ones included; the sink hears
// only of the final one, at the end of its header block, before any body byte.
class Transfer {
 public:
  Transfer(CURL* easy, ResponseSink& sink, const std::stop_token& stop, const std::string& url,
           LowSpeedLimit lowSpeed, std::optional<ByteRange> range)
      : easy_(easy),
        sink_(sink),
        range_(range),
        stop_(stop),
        secure_(startsWithIgnoringAsciiCase(url, "https:")),
        pace_(lowSpeed) {}

  size_t onHeader(std::string_view line) {
    pace_.received(line.size());
    if (reported_) return line.size();  // trailers after a chunked body
    if (line.starts_with("HTTP/")) {
      startResponse(line);
      return line.size();
    }
    const std::string_view text = trimmed(line);
    if (text.empty()) return endOfHeaders() ? line.size() : 0;
    if (startsWithIgnoringAsciiCase(text, "location:")) {
      location_ = trimmed(text.substr(9));
    } else if (startsWithIgnoringAsciiCase(text, "content-length:")) {
      const std::string_view value = trimmed(text.substr(15));
      int64_t n = -1;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      contentLength_ = ec == std::errc() && end == value.data() + value.size() ? n : -1;
    } else if (startsWithIgnoringAsciiCase(text, "content-range:")) {
      contentRange_ = trimmed(text.substr(14));
    } else if (startsWithIgnoringAsciiCase(text, "content-type:")) {
      contentType_ = trimmed(text.substr(13));
    } else if (startsWithIgnoringAsciiCase(text, "transfer-encoding:")) {
      chunked_ = true;
      // Refused on the spot, on any hop: libcurl would decode a body in another coding
      // before a callback could count its bytes.
      if (Status plain = checkCodings(trimmed(text.substr(18)), ""); !plain) {
        sinkError_.emplace(std::move(plain.error()));
        return 0;
      }
    } else if (startsWithIgnoringAsciiCase(text, "content-encoding:")) {
      if (!contentEncoding_.empty()) contentEncoding_ += ',';
      contentEncoding_ += trimmed(text.substr(17));
    }
    return line.size();
  }

  size_t onData(const char* data, size_t size) {
    pace_.received(size);
    if (!reported_ && !report()) return CURL_WRITEFUNC_ERROR;
    if (Status s = sink_.data(std::span<const char>(data, size)); !s) {
      sinkError_.emplace(std::move(s.error()));
      return CURL_WRITEFUNC_ERROR;
    }
    return size;
  }

  // Whether the transfer must end now: a stop request, or too few bytes in a window.
  bool mustEnd() {
    if (stop_.stop_requested()) return true;
    if (!pace_.tooSlow()) return false;
    sinkError_.emplace(
        std::error_code(CURLE_OPERATION_TIMEDOUT, curlCategory()),
        std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) + ": " + pace_.message());
    return true;
  }
  std::chrono::milliseconds pollInterval() const noexcept { return pace_.pollInterval(); }

  // A body-less answer that ended without a header block of its own still reaches the sink.
  bool report() {
    if (reported_) return true;
    if (code_ == 0) {
      long code = 0;
      curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
      code_ = static_cast<int>(code);
    }
    return deliver();
  }

  bool reported() const noexcept { return reported_; }
  std::optional<Error>& sinkError() noexcept { return sinkError_; }

 private:
  void startResponse(std::string_view line) {
    // "HTTP/1.1 200 OK", "HTTP/2 200": the code after the first blank, the reason after
    // the second.
    const std::string_view text = trimmed(line);
    const size_t sp = text.find(' ');
    std::string_view rest = sp == std::string_view::npos ? "" : text.substr(sp + 1);
    int code = 0;
    std::from_chars(rest.data(), rest.data() + std::min<size_t>(rest.size(), 3), code);
    const size_t sp2 = rest.find(' ');
    code_ = code;
    reason_ = sp2 == std::string_view::npos ? "" : std::string(trimmed(rest.substr(sp2 + 1)));
    contentLength_ = -1;
    contentRange_.clear();
    contentType_.clear();
    location_.clear();
    contentEncoding_.clear();
    chunked_ = false;
  }

  // False when the sink refused the response.
  bool endOfHeaders() {
    if (code_ >= 100 && code_ < 200) return true;  // an interim answer; the real one follows
    // libcurl follows every 3xx that names a Location; the body of that hop is dropped.
    if (code_ >= 300 && code_ < 400 && !location_.empty()) return followable();
    return deliver();
  }

  // Once a hop was https, plain http is refused for the rest of the way: the manifest
  // carries the digests that protect the game and must not travel in clear. A Location
  // without a scheme keeps the hop's own.
  bool followable() {
    if (startsWithIgnoringAsciiCase(location_, "https:")) {
      secure_ = true;
    } else if (secure_ && startsWithIgnoringAsciiCase(location_, "http:")) {
      sinkError_.emplace(makeError(
          errc::http, "refused a redirect from https to plain http: " + quotedExcerpt(location_)));
      return false;
    }
    return true;
  }

  bool deliver() {
    reported_ = true;
    if (Status plain = checkCodings("", contentEncoding_); !plain) {
      sinkError_.emplace(std::move(plain.error()));
      return false;
    }
    if (code_ == 206 && range_) {
      if (Status checked = checkContentRange(contentRange_, *range_); !checked) {
        sinkError_.emplace(std::move(checked.error()));
        return false;
      }
    }
    sink_.contentType(contentType_);
    Status s = sink_.status(code_, reason_, chunked_ ? -1 : contentLength_);
    if (!s) {
      sinkError_.emplace(std::move(s.error()));
      return false;
    }
    return true;
  }

  CURL* easy_;
  ResponseSink& sink_;
  std::optional<ByteRange> range_;
  const std::stop_token& stop_;
  int code_ = 0;
  std::string reason_;
  int64_t contentLength_ = -1;
  std::string contentRange_;
  std::string contentType_;
  std::string location_;
  std::string contentEncoding_;
  bool chunked_ = false;
  bool reported_ = false;
  bool secure_;
  LowSpeedWatch pace_;
  std::optional<Error> sinkError_;
};

size_t headerCallback(char* data, size_t size, size_t count, void* self) {
  return static_cast<Transfer*>(self)->onHeader(std::string_view(data, size * count));
}

size_t writeCallback(char* data, size_t size, size_t count, void* self) {
  return static_cast<Transfer*>(self)->onData(data, size * count);
}

int progressCallback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(self)->mustEnd() ? 1 : 0;
}

class CurlHttpClient final : public HttpClient {
 public:
  CurlHttpClient(const CurlOptions& options, std::shared_ptr<CurlPool> pool)
      : options_(options), pool_(std::move(pool)) {
    if (options_.caFile.empty()) options_.caFile = os::getEnv("SSL_CERT_FILE");
    if (options_.caPath.empty()) options_.caPath = os::getEnv("SSL_CERT_DIR");
    if (options_.userAgent.empty())
      options_.userAgent = "MorvaneLauncher/" + std::string(buildVersion);
  }

  Status get(const std::string& url, std::stop_token stop, ResponseSink& sink) override {
    return perform(url, std::move(stop), sink, false, std::nullopt);
  }

  Status head(const std::string& url, std::stop_token stop, ResponseSink& sink) override {
    return perform(url, std::move(stop), sink, true, std::nullopt);
  }

  Status getRange(const std::string& url, ByteRange range, std::stop_token stop,
                  ResponseSink& sink) override {
    return perform(url, std::move(stop), sink, false, range);
  }

  Result<RangesAnswer> getRanges(const std::string& url, std::span<const ByteRange> ranges,
                                 std::stop_token stop, PartSink& parts) override {
    ByterangesResponse response({ranges.begin(), ranges.end()}, parts);
    return response.finish(
        perform(url, std::move(stop), response, false, std::nullopt, rangesText(ranges)));
  }

 private:
  // `ranges` is the Range header's value for several ranges, whose answer is checked by the
  // sink; `range` a single one, checked here.
  Status perform(const std::string& url, std::stop_token stop, ResponseSink& sink, bool headOnly,
                 std::optional<ByteRange> range, const std::string& ranges = {}) {
    if (stop.stop_requested()) return fail(canceledError());
    Lease lease(*pool_);
    if (lease.easy() == nullptr || lease.multi() == nullptr) {
      return fail(curlError(CURLE_OUT_OF_MEMORY, "cannot make a transfer handle"));
    }
    Transfer transfer(lease.easy(), sink, stop, url, options_.lowSpeed, range);
    char detail[CURL_ERROR_SIZE] = {};
    configure(lease.easy(), url, transfer, detail);
    if (headOnly) curl_easy_setopt(lease.easy(), CURLOPT_NOBODY, 1L);
    const std::string rangeText =
        range ? std::to_string(range->first) + "-" + std::to_string(range->last) : ranges;
    if (!rangeText.empty()) curl_easy_setopt(lease.easy(), CURLOPT_RANGE, rangeText.c_str());

    CURLcode result = CURLE_OK;
    {
      Attached attached(lease.multi(), lease.easy());
      if (!attached.ok()) return fail(curlError(CURLE_FAILED_INIT, "curl_multi_add_handle"));
      // A stop request from another thread interrupts the wait for the socket at once.
      std::stop_callback wake(stop, [multi = lease.multi()] { curl_multi_wakeup(multi); });
      if (!drive(lease.multi(), stop, transfer.pollInterval(), result)) {
        if (auto& error = transfer.sinkError()) return fail(std::move(*error));
        return fail(canceledError());
      }
    }
    if (auto& error = transfer.sinkError()) return fail(std::move(*error));
    if (result == CURLE_ABORTED_BY_CALLBACK && stop.stop_requested()) {
      return fail(canceledError());
    }
    if (result != CURLE_OK) return fail(curlError(result, detail));
    // A report that fails has kept its reason as the sink's error.
    if (!transfer.reported()) (void)transfer.report();
    if (auto& error = transfer.sinkError()) return fail(std::move(*error));
    return {};
  }

  void configure(CURL* easy, const std::string& url, Transfer& transfer, char* detail) const {
    curl_easy_reset(easy);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_SHARE, pool_->share());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // A site reached over https is never left for plain http (see Transfer::followable).
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR,
                     startsWithIgnoringAsciiCase(url, "https:") ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT,
                     static_cast<long>(options_.connectTimeout.count()));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, options_.caFile.c_str());
    if (!options_.caPath.empty()) curl_easy_setopt(easy, CURLOPT_CAPATH, options_.caPath.c_str());
    curl_easy_setopt(easy, CURLOPT_USERAGENT, options_.userAgent.c_str());
    // No Accept-Encoding is sent (CURLOPT_ACCEPT_ENCODING stays unset), and a body is
    // never decoded here: the headers are checked instead (Transfer::onHeader). Transfer
    // decoding stays on, since it is also what undoes "chunked", the one coding taken.
    curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    // A proxy's answer to CONNECT is no response of the site's.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &headerCallback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &writeCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &progressCallback);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  }

  // Runs the transfer to its end; false when it was cut short by a stop request.
  static bool drive(CURLM* multi, const std::stop_token& stop, std::chrono::milliseconds poll,
                    CURLcode& result) {
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        return true;
      }
      if (running == 0) break;
      if (stop.stop_requested()) return false;
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(poll.count()), nullptr);
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE) result = msg->data.result;
    }
    return true;
  }

  CurlOptions options_;
  std::shared_ptr<CurlPool> pool_;
};

}  // namespace

const std::error_category& curlCategory() noexcept {
  static const CurlCategory category;
  return category;
}

std::shared_ptr<HttpClient> newCurlHttpClient(const CurlOptions& options) {
  return std::make_shared<CurlHttpClient>(options, processPool());
}

std::shared_ptr<HttpClient> newDefaultHttpClient() { return newCurlHttpClient(CurlOptions{}); }

Status checkRequestUrl(const std::string& url) {
  initCurlOnce();
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed) return fail(makeError(errc::invalid_argument, "cannot parse addresses"));
  const CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
  if (code != CURLUE_OK) {
    return fail(
        makeError(errc::invalid_argument, "parse " + quoted(url) + ": " + curl_url_strerror(code)));
  }
  return {};
}

}  // namespace morvane
