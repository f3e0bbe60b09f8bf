// HTTP over WinHTTP in asynchronous mode. The calling thread waits for each step's
// completion, a stop request or the stall limit, whichever comes first; so a cancelled or
// stalled transfer returns at once, and WinHTTP winds the request down behind it.
#include "net/windows/http_client.hpp"

// clang-format off
#include <windows.h>  // first: the other Windows headers build on it
#include <shlwapi.h>
#include <winhttp.h>
// clang-format on

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>

#include "base/quote.hpp"
#include "base/unique_handle.hpp"
#include "generated/build_version.hpp"
#include "net/byteranges_reader.hpp"
#include "net/windows/http_address.hpp"
#include "net/windows/http_error.hpp"
#include "os/windows/wide.hpp"

namespace morvane {
namespace {

using winhttp::certificateProblem;
using winhttp::knownWinHttpText;
using winhttp::parseTarget;
using winhttp::resolveLocation;
using winhttp::Target;
using winhttp::winHttpError;

constexpr int maxRedirects = 10;
constexpr DWORD bufferSize = 64 * 1024;

Error canceledError() { return makeError(errc::canceled, "request canceled"); }

// How often a waiting transfer looks at its stop token: short enough to end "at once".
constexpr DWORD stopPollMs = 20;

Error stalledError(const LowSpeedWatch& pace) {
  return Error(std::error_code(ERROR_WINHTTP_TIMEOUT, std::system_category()),
               std::string(knownWinHttpText(ERROR_WINHTTP_TIMEOUT)) + ": " + pace.message());
}

// An internet handle closed on every way out.
struct InternetHandleKind {
  using Value = HINTERNET;
  static HINTERNET invalid() { return nullptr; }
  static bool valid(HINTERNET handle) { return handle != nullptr; }
  static void close(HINTERNET handle) { WinHttpCloseHandle(handle); }
};
using InternetHandle = UniqueHandle<InternetHandleKind>;

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length);

// One request handle and everything its asynchronous completions touch. It lives on the
// heap and keeps itself alive until WinHTTP says the handle is closing: a read that is
// still pending when the caller gives up writes into `buffer` later, never into a stack
// frame that is gone.
class Exchange {
 public:
  Exchange() : done_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  ~Exchange() {
    if (done_) CloseHandle(done_);
  }

  // Takes ownership of the request handle and hands WinHTTP a reference to this object.
  bool attach(HINTERNET request, std::shared_ptr<Exchange> self) {
    request_ = request;
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(this);
    if (!WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
      WinHttpCloseHandle(request);
      request_ = nullptr;
      return false;
    }
    const DWORD notifications = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS |
                                WINHTTP_CALLBACK_FLAG_HANDLES |
                                WINHTTP_CALLBACK_FLAG_SECURE_FAILURE;
    if (WinHttpSetStatusCallback(request, &onStatus, notifications, 0) ==
        WINHTTP_INVALID_STATUS_CALLBACK) {
      WinHttpCloseHandle(request);
      request_ = nullptr;
      return false;
    }
    self_ = std::move(self);
    return true;
  }

  // Closes the request once; pending operations end with a cancellation behind us.
  void close() {
    HINTERNET request = nullptr;
    {
      std::lock_guard guard(mutex_);
      std::swap(request, request_);
    }
    if (request) WinHttpCloseHandle(request);
  }

  HINTERNET request() const { return request_; }
  HANDLE doneEvent() const { return done_; }
  char* buffer() { return buffer_.data(); }

  // The outcome of the last completed operation: a Windows error code, 0 for success.
  DWORD error() const {
    std::lock_guard guard(mutex_);
    return error_;
  }
  DWORD bytes() const {
    std::lock_guard guard(mutex_);
    return bytes_;
  }
  DWORD certificateFlags() const {
    std::lock_guard guard(mutex_);
    return certificateFlags_;
  }

  void onCallback(DWORD status, LPVOID info, DWORD length) {
    switch (status) {
      case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        complete(0, 0);
        break;
      case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        complete(0, *static_cast<DWORD*>(info));
        break;
      case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        complete(0, length);
        break;
      case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        complete(static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError, 0);
        break;
      case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE: {
        std::lock_guard guard(mutex_);
        certificateFlags_ = *static_cast<DWORD*>(info);
        break;
      }
      case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: {
        // The last word about this handle: WinHTTP's reference goes, and with it maybe the
        // object, once this function has returned.
        std::shared_ptr<Exchange> last = std::move(self_);
        break;
      }
      default:
        break;
    }
  }

 private:
  void complete(DWORD error, DWORD bytes) {
    {
      std::lock_guard guard(mutex_);
      error_ = error;
      bytes_ = bytes;
    }
    SetEvent(done_);
  }

  HANDLE done_;
  HINTERNET request_ = nullptr;
  std::shared_ptr<Exchange> self_;
  mutable std::mutex mutex_;
  DWORD error_ = 0;
  DWORD bytes_ = 0;
  DWORD certificateFlags_ = 0;
  std::array<char, bufferSize> buffer_{};
};

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  if (context == 0) return;
  reinterpret_cast<Exchange*>(context)->onCallback(status, info, length);
}

// The process's one session, opened on first use and kept to the end: WinHTTP keeps its
// connections there, so every client and every worker reuses them.
class Session {
 public:
  explicit Session(const std::wstring& userAgent) {
    // The system's proxy settings, including automatic configuration where the system
    // has it; older systems and Wine may not know that access type.
    handle_ = WinHttpOpen(userAgent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                          WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (!handle_) {
      handle_ = WinHttpOpen(userAgent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                            WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    }
    if (!handle_) error_ = GetLastError();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  HINTERNET get() const { return handle_; }
  DWORD error() const { return error_; }

 private:
  HINTERNET handle_ = nullptr;
  DWORD error_ = 0;
};

std::shared_ptr<Session> processSession() {
  static const std::shared_ptr<Session> session =
      std::make_shared<Session>(os::toWide("MorvaneLauncher/" + std::string(buildVersion)));
  return session;
}

bool isRedirect(DWORD code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// A response header as text; empty when the response has none.
std::wstring queryHeader(HINTERNET request, DWORD info) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::wstring();
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::wstring();
  }
  value.resize(size / sizeof(wchar_t));
  return value;
}

int64_t contentLengthOf(HINTERNET request) {
  if (!queryHeader(request, WINHTTP_QUERY_TRANSFER_ENCODING).empty()) return -1;
  const std::string text = os::toUtf8(queryHeader(request, WINHTTP_QUERY_CONTENT_LENGTH));
  int64_t length = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
  return ec == std::errc() && end == text.data() + text.size() ? length : -1;
}

class WinHttpClient final : public HttpClient {
 public:
  WinHttpClient(const WinHttpOptions& options, std::shared_ptr<Session> session)
      : options_(options), session_(std::move(session)) {}

  Status get(const std::string& url, std::stop_token stop, ResponseSink& sink) override {
    return perform(url, stop, sink, L"GET", std::nullopt);
  }

  Status head(const std::string& url, std::stop_token stop, ResponseSink& sink) override {
    return perform(url, stop, sink, L"HEAD", std::nullopt);
  }

  Status getRange(const std::string& url, ByteRange range, std::stop_token stop,
                  ResponseSink& sink) override {
    return perform(url, stop, sink, L"GET", range);
  }

  Result<RangesAnswer> getRanges(const std::string& url, std::span<const ByteRange> ranges,
                                 std::stop_token stop, PartSink& parts) override {
    ByterangesResponse response({ranges.begin(), ranges.end()}, parts);
    return response.finish(perform(url, stop, response, L"GET", std::nullopt, rangesText(ranges)));
  }

 private:
  // `ranges` is the Range header's value for several ranges, whose answer is checked by the
  // sink; `range` a single one, checked here.
  Status perform(const std::string& url, const std::stop_token& stop, ResponseSink& sink,
                 const wchar_t* verb, std::optional<ByteRange> range,
                 const std::string& ranges = {}) {
    if (stop.stop_requested()) return fail(canceledError());
    if (!session_->get()) return fail(winHttpError(session_->error(), "WinHttpOpen"));

    std::string current = url;
    LowSpeedWatch pace(options_.lowSpeed);
    bool secure = false;
    for (int hop = 0;; ++hop) {
      auto target = parseTarget(current);
      if (!target) return fail(std::move(target.error()));
      // Once a hop was https, plain http is refused for the rest of the way: the manifest
      // carries the digests that protect the game and must not travel in clear.
      if (secure && !target->secure) {
        return fail(makeError(
            errc::http, "refused a redirect from https to plain http: " + quotedExcerpt(current)));
      }
      secure = secure || target->secure;
      std::wstring location;
      Status got = exchange(*target, verb, range, ranges, stop, pace, sink, location);
      if (!got) return got;
      if (location.empty()) return {};
      if (hop == maxRedirects) {
        return fail(
            makeError(errc::http, "stopped after " + std::to_string(maxRedirects) + " redirects"));
      }
      auto next = resolveLocation(current, location);
      if (!next) return fail(std::move(next.error()));
      current = std::move(*next);
    }
  }

  // One request and its response. A redirect leaves its Location in `location` and
  // tells the sink nothing; any other response goes to the sink whole.
  Status exchange(const Target& target, const wchar_t* verb, std::optional<ByteRange> range,
                  const std::string& ranges, const std::stop_token& stop, LowSpeedWatch& pace,
                  ResponseSink& sink, std::wstring& location) {
    InternetHandle connection(WinHttpConnect(session_->get(), target.host.c_str(), target.port, 0));
    if (!connection) return fail(winHttpError(GetLastError(), "connect"));

    auto state = std::make_shared<Exchange>();
    HINTERNET request = WinHttpOpenRequest(
        connection.get(), verb, target.pathAndQuery.c_str(), nullptr, WINHTTP_NO_REFERER,
        WINHTTP_DEFAULT_ACCEPT_TYPES, target.secure ? WINHTTP_FLAG_SECURE : 0);
    if (!request) return fail(winHttpError(GetLastError(), "open request"));
    configure(request);
    if (!state->attach(request, state)) return fail(winHttpError(GetLastError(), "open request"));
    // However this function ends, the request is closed; WinHTTP then finishes whatever is
    // pending on its own and lets go of `state`.
    std::unique_ptr<Exchange, void (*)(Exchange*)> closer(state.get(),
                                                          [](Exchange* e) { e->close(); });

    const std::string rangeText =
        range ? std::to_string(range->first) + "-" + std::to_string(range->last) : ranges;
    const std::wstring rangeHeader =
        rangeText.empty() ? std::wstring() : L"Range: bytes=" + os::toWide(rangeText);
    const bool ranged = !rangeHeader.empty();
    Status step = run(*state, stop, pace, [&] {
      return WinHttpSendRequest(
          state->request(), ranged ? rangeHeader.c_str() : WINHTTP_NO_ADDITIONAL_HEADERS,
          ranged ? static_cast<DWORD>(rangeHeader.size()) : 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0);
    });
    if (!step) return step;
    step =
        run(*state, stop, pace, [&] { return WinHttpReceiveResponse(state->request(), nullptr); });
    if (!step) return step;

    DWORD code = 0;
    DWORD size = sizeof code;
    if (!WinHttpQueryHeaders(state->request(),
                             WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX)) {
      return fail(winHttpError(GetLastError(), "status"));
    }
    // The client asks for no coding and decodes none; a body in one is refused unread.
    const std::string transferCoding =
        os::toUtf8(queryHeader(state->request(), WINHTTP_QUERY_TRANSFER_ENCODING));
    if (Status plain = checkCodings(transferCoding, ""); !plain) return plain;
    if (isRedirect(code)) {
      location = queryHeader(state->request(), WINHTTP_QUERY_LOCATION);
      if (!location.empty()) return {};
    }
    const std::string contentCoding =
        os::toUtf8(queryHeader(state->request(), WINHTTP_QUERY_CONTENT_ENCODING));
    if (Status plain = checkCodings("", contentCoding); !plain) return plain;
    if (code == 206 && range) {
      Status checked = checkContentRange(
          os::toUtf8(queryHeader(state->request(), WINHTTP_QUERY_CONTENT_RANGE)), *range);
      if (!checked) return checked;
    }
    const std::string reason = os::toUtf8(queryHeader(state->request(), WINHTTP_QUERY_STATUS_TEXT));
    sink.contentType(os::toUtf8(queryHeader(state->request(), WINHTTP_QUERY_CONTENT_TYPE)));
    Status told = sink.status(static_cast<int>(code), reason, contentLengthOf(state->request()));
    if (!told) return told;
    if (std::wstring_view(verb) == L"HEAD") return {};  // an answer to HEAD has no body
    return readBody(*state, stop, pace, sink);
  }

  Status readBody(Exchange& state, const std::stop_token& stop, LowSpeedWatch& pace,
                  ResponseSink& sink) {
    for (;;) {
      Status step = run(state, stop, pace,
                        [&] { return WinHttpQueryDataAvailable(state.request(), nullptr); });
      if (!step) return step;
      const DWORD available = state.bytes();
      if (available == 0) return {};
      const DWORD wanted = std::min(available, bufferSize);
      step = run(state, stop, pace,
                 [&] { return WinHttpReadData(state.request(), state.buffer(), wanted, nullptr); });
      if (!step) return step;
      const DWORD got = state.bytes();
      if (got == 0) return {};
      pace.received(got);
      Status taken = sink.data(std::span<const char>(state.buffer(), got));
      if (!taken) return taken;
    }
  }

  // WinHTTP's own limits stay above ours, so that the speed floor below (which fires
  // within two windows at most) is the one that fires and says so. A drip would keep
  // WinHTTP's per-call time-outs happy anyway.
  void configure(HINTERNET request) const {
    const int connectMs = static_cast<int>(options_.connectTimeout.count());
    const int backstopMs = static_cast<int>(2 * options_.lowSpeed.window.count()) + 5000;
    WinHttpSetTimeouts(request, 0, connectMs, backstopMs, backstopMs);
    // Redirects are followed here, to count them and check where they lead; no cookie
    // or credential of the system's joins the request.
    DWORD disabled = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
    WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled);
    DWORD logon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
    WinHttpSetOption(request, WINHTTP_OPTION_AUTOLOGON_POLICY, &logon, sizeof logon);
  }

  // Starts one asynchronous step and waits for its completion, a stop request or the
  // speed floor. The stop token is looked at between short waits instead of through a
  // std::stop_callback: with GCC 12 on Windows, taking a callback away while another thread
  // is finishing it can wait forever (its semaphore loses the wake-up), and that race is
  // exactly what a cancellation sets up.
  template <class Start>
  Status run(Exchange& state, const std::stop_token& stop, LowSpeedWatch& pace, Start start) const {
    if (stop.stop_requested()) return fail(canceledError());
    ResetEvent(state.doneEvent());
    if (!start()) return fail(failure(state, GetLastError()));
    for (;;) {
      const DWORD waited = WaitForSingleObject(state.doneEvent(), stopPollMs);
      if (waited == WAIT_OBJECT_0) break;
      if (waited != WAIT_TIMEOUT) return fail(os::lastError("wait", ""));
      if (stop.stop_requested()) return fail(canceledError());
      if (pace.tooSlow()) return fail(stalledError(pace));
    }
    if (const DWORD error = state.error(); error != 0) return fail(failure(state, error));
    return {};
  }

  static Error failure(const Exchange& state, DWORD error) {
    if (error == ERROR_WINHTTP_SECURE_FAILURE) {
      return winHttpError(error, certificateProblem(state.certificateFlags()));
    }
    return winHttpError(error);
  }

  WinHttpOptions options_;
  std::shared_ptr<Session> session_;
};

}  // namespace

std::shared_ptr<HttpClient> newWinHttpClient(const WinHttpOptions& options) {
  return std::make_shared<WinHttpClient>(options, processSession());
}

std::shared_ptr<HttpClient> newDefaultHttpClient() { return newWinHttpClient(WinHttpOptions{}); }

Status checkRequestUrl(const std::string& url) {
  auto target = parseTarget(url);
  if (!target) return fail(std::move(target.error()));
  return {};
}

}  // namespace morvane
