// The lock that makes one launcher at a time the owner of a home: an exclusive lock on a
// file in it (flock on Linux, LockFileEx on Windows). The operating system drops it when
// the process ends however it ends, so a killed launcher never leaves the home locked.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.hpp"

namespace morvane::os {

class HomeLock {
 public:
  HomeLock() = default;
  HomeLock(HomeLock&& other) noexcept;
  HomeLock& operator=(HomeLock&& other) noexcept;
  HomeLock(const HomeLock&) = delete;
  HomeLock& operator=(const HomeLock&) = delete;
  ~HomeLock();

  // Takes the lock on `path` (created if missing, never truncated) without waiting:
  // errc::home_busy when another process holds it, another error when the file cannot be
  // opened. The handle is not inherited by the processes this one starts, so neither a
  // game nor a relaunched launcher keeps the lock after this process lets it go.
  static Result<HomeLock> take(const std::string& path);

  // Lets the lock go now; the destructor then does nothing.
  void release() noexcept;
  bool held() const noexcept { return handle_ != -1; }

 private:
  explicit HomeLock(intptr_t handle) : handle_(handle) {}

  intptr_t handle_ = -1;
};

}  // namespace morvane::os
