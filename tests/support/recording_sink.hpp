// A ResponseSink that keeps everything it was told, for tests of HTTP clients and of
// the code above them. It can also refuse on purpose.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "net/http.hpp"

namespace morvane::test {

class RecordingSink : public ResponseSink {
 public:
  Status status(int statusCode, std::string_view statusReason, int64_t length) override {
    ++statusCalls;
    if (!body.empty()) dataBeforeStatus = true;
    code = statusCode;
    reason = statusReason;
    contentLength = length;
    if (refuseStatus) return fail(*refuseStatus);
    return {};
  }

  Status data(std::span<const char> chunk) override {
    if (statusCalls == 0) dataBeforeStatus = true;
    body.append(chunk.data(), chunk.size());
    ++dataCalls;
    if (refuseDataAfter && body.size() >= *refuseDataAfter) return fail(*refuseData);
    return {};
  }

  int statusCalls = 0;
  int dataCalls = 0;
  bool dataBeforeStatus = false;
  int code = 0;
  std::string reason;
  int64_t contentLength = -2;
  std::string body;

  // When set, status() answers with this error.
  std::optional<Error> refuseStatus;
  // When set, data() answers with refuseData once this many bytes arrived.
  std::optional<size_t> refuseDataAfter;
  std::optional<Error> refuseData;
};

}  // namespace morvane::test
