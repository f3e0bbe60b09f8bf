// serve: a static server for a site folder, for trying a release on this machine. It
// answers the launcher's two endpoints from the folder's plain files, as nginx would:
//   GET /api/v1/game/manifest               api/v1/game/manifest, 404 when nothing is published
//   GET /api/v1/game/manifest?channel=NAME  api/v1/game/manifest.NAME, 404 when there is none
//   GET /<path>                             the file at <path>, e.g. /game/blobs/<sha256>
// Nothing outside the folder is ever served: a path with a "." or ".." element, a hidden
// name (temporary files of a publish in progress), or one that resolves outside the
// folder through a link gets 404. Files are streamed from disk, never held whole.
// Answers carry what a CDN in front needs: blobs "Cache-Control: public, max-age=31536000,
// immutable" (a digest never changes), everything else "no-cache" (asked again on every
// use), each with an ETag and a Last-Modified, and a matching If-None-Match or
// If-Modified-Since gets 304 without a body.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "base/error.hpp"

namespace morvane::tool {

struct ServeOptions {
  std::string siteDir;
  std::string listen = "127.0.0.1:8080";  // loopback unless told otherwise
  std::string certFile;  // PEM certificate chain; with keyFile, the server speaks HTTPS
  std::string keyFile;
};

class SiteServer {
 public:
  // Checks the folder, loads the certificate and binds the address; nothing is served
  // before run(). Each request is logged as one line to `log`.
  static Result<std::unique_ptr<SiteServer>> create(const ServeOptions& options, std::FILE* log);
  ~SiteServer();
  SiteServer(const SiteServer&) = delete;
  SiteServer& operator=(const SiteServer&) = delete;

  int port() const noexcept;
  // "http(s)://host:port" without a trailing slash: what a launcher is stamped with.
  std::string url() const;
  // Serves until stop() is called from another thread.
  Status run();
  // Safe from any thread, also before run().
  void stop();

 private:
  struct Impl;
  explicit SiteServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The subcommand: prints the address served, then serves until SIGINT or SIGTERM.
Status serve(const ServeOptions& options);

}  // namespace morvane::tool
