// libcurl's handles for the process: the pool every client borrows them from, and the
// owners that give them back and detach them on every way out. Only the libcurl client
// includes this header.
#pragma once

#include <curl/curl.h>

#include <array>
#include <memory>
#include <mutex>
#include <vector>

namespace morvane::curl {

// curl_global_init, once for the process, before the first handle.
void initCurlOnce();

struct EasyFree {
  void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
struct MultiFree {
  void operator()(CURLM* multi) const noexcept { curl_multi_cleanup(multi); }
};
using EasyPtr = std::unique_ptr<CURL, EasyFree>;
using MultiPtr = std::unique_ptr<CURLM, MultiFree>;

// One worker's handles: the easy handle that carries the request and the multi handle
// that drives it, so that a wake-up from another thread can cut a wait short. The multi
// handle keeps the worker's idle connections, so a request that gets these handles back
// reuses them.
struct Handles {
  EasyPtr easy;
  MultiPtr multi;
};

// What every client of the process shares: libcurl's share handle (DNS answers) with its
// locks, and the idle handles of finished requests with their open connections.
// Connections themselves stay out of the share handle: libcurl documents its shared
// connection cache as unsafe across threads (a known bug), so each pooled handle keeps its
// own and a connection is only ever used by the thread holding its handle. TLS sessions
// stay out too: this libcurl hands one OpenSSL session object to handshakes in several
// threads at once, which OpenSSL does not allow (a data race TSan shows); each handle
// resumes only the sessions of its own connections.
class CurlPool {
 public:
  CurlPool();
  ~CurlPool();
  CurlPool(const CurlPool&) = delete;
  CurlPool& operator=(const CurlPool&) = delete;

  CURLSH* share() const noexcept { return share_; }

  // Handles of an earlier request, or new ones; null handles when libcurl cannot make any.
  Handles acquire();
  void release(Handles handles);

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void unlock(CURL*, curl_lock_data data, void* self);

  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  std::mutex mutex_;  // guards idle_
  std::vector<Handles> idle_;
};

// The process's one pool. Clients hold it too, so it outlives every transfer in flight
// even while static objects are being destroyed at exit.
std::shared_ptr<CurlPool> processPool();

// Borrows handles for one request and gives them back on every way out.
class Lease {
 public:
  explicit Lease(CurlPool& pool) : pool_(pool), handles_(pool.acquire()) {}
  ~Lease() {
    if (handles_.easy && handles_.multi) pool_.release(std::move(handles_));
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  CURL* easy() const noexcept { return handles_.easy.get(); }
  CURLM* multi() const noexcept { return handles_.multi.get(); }

 private:
  CurlPool& pool_;
  Handles handles_;
};

// Keeps the easy handle inside its multi handle for the span of one transfer.
class Attached {
 public:
  Attached(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
    ok_ = curl_multi_add_handle(multi, easy) == CURLM_OK;
  }
  ~Attached() {
    if (ok_) curl_multi_remove_handle(multi_, easy_);
  }
  Attached(const Attached&) = delete;
  Attached& operator=(const Attached&) = delete;
  bool ok() const noexcept { return ok_; }

 private:
  CURLM* multi_;
  CURL* easy_;
  bool ok_ = false;
};

}  // namespace morvane::curl
