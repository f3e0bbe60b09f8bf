/*
 * Lends out libcurl handles and takes them back so that later requests can reuse them, and sets up
 * a share object for DNS answers, guarded by the pool's own locks.
 */
#include "net/linux/handle_pool.hpp"

#include <utility>

namespace morvane::curl {

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlPool::CurlPool() {
  initCurlOnce();
  share_ = curl_share_init();
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlPool::lock);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlPool::unlock);
  curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
}

CurlPool::~CurlPool() {
  // Easy handles hold references into the share; they go first.
  idle_.clear();
  curl_share_cleanup(share_);
}

Handles CurlPool::acquire() {
  {
    std::lock_guard guard(mutex_);
    if (!idle_.empty()) {
      // The handles given back last go out first.
      Handles h = std::move(idle_.back());
      idle_.pop_back();
      return h;
    }
  }
  // Made outside the mutex, so creating handles keeps no other thread waiting for the pool.
  return Handles{EasyPtr(curl_easy_init()), MultiPtr(curl_multi_init())};
}

void CurlPool::release(Handles handles) {
  std::lock_guard guard(mutex_);
  idle_.push_back(std::move(handles));
}

void CurlPool::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  // Each kind of shared data has a mutex of its own, and self is the pool set as
  // CURLSHOPT_USERDATA.
  static_cast<CurlPool*>(self)->locks_[static_cast<size_t>(data)].lock();
}

void CurlPool::unlock(CURL*, curl_lock_data data, void* self) {
  static_cast<CurlPool*>(self)->locks_[static_cast<size_t>(data)].unlock();
}

std::shared_ptr<CurlPool> processPool() {
  static const std::shared_ptr<CurlPool> pool = std::make_shared<CurlPool>();
  return pool;
}

}  // namespace morvane::curl
