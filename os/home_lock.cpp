// What both platforms' locks share: ownership moves, and the lock goes with its owner.
#include "os/home_lock.hpp"

namespace morvane::os {

HomeLock::HomeLock(HomeLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

HomeLock& HomeLock::operator=(HomeLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

HomeLock::~HomeLock() { release(); }

}  // namespace morvane::os
