// The libcurl client behind newDefaultHttpClient(), with the settings a test or a tool may
// want to change. Linux only; nothing outside the curl implementation and its tests
// includes this header.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <system_error>

#include "net/http.hpp"
#include "net/low_speed.hpp"

namespace morvane {

struct CurlOptions {
  // PEM bundle to trust; empty: SSL_CERT_FILE when set, else the system's bundle.
  std::string caFile;
  // Folder of hashed certificates to trust; empty: SSL_CERT_DIR when set, else the system's.
  std::string caPath;
  // Empty: "MorvaneLauncher/<version>".
  std::string userAgent;
  std::chrono::seconds connectTimeout{30};
  // A transfer that receives fewer bytes than this in a window is aborted
  // (CURLE_OPERATION_TIMEDOUT).
  LowSpeedLimit lowSpeed;
};

// A client on the process's one pool: transfer handles with their idle connections, TLS
// sessions and DNS answers are shared by every client. Safe to use from several threads at
// once.
std::shared_ptr<HttpClient> newCurlHttpClient(const CurlOptions& options);

// libcurl's CURLcode values; the messages are curl_easy_strerror's.
const std::error_category& curlCategory() noexcept;

}  // namespace morvane
