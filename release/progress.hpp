// How an apply reports how far it has come.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>

namespace morvane {

// What Apply reports: bytes done, bytes planned, number of planned files. Done counts the
// bytes put into the new files, downloaded or copied from what was already on disk;
// Reused is the copied share of Done.
struct Progress {
  int64_t Done = 0;
  int64_t Total = 0;
  int64_t Files = 0;
  int64_t Reused = 0;

  bool operator==(const Progress&) const = default;
};

// Apply's progress callback. Called on the task that runs Apply with the first value
// (0, Total, Files) once the plan has passed Apply's checks (a plan refused before any
// transfer gets no call) and, after a success, the last (Total, Total, Files); in between on
// Apply's own progress task, about every 150 ms while transfers run, also when nothing
// moved. Calls never overlap and none comes after Apply returns, but they come from two
// threads: the callback must be safe to run on a thread other than Apply's caller. It
// should return quickly (store the value, hand it on): a tick that falls due while it
// runs is dropped, the transfers never wait for it. It must not call back into the apply.
using ProgressFunc = std::function<void(const Progress&)>;

// The third sink of every download copy: counts bytes into the shared counter. Written
// by the download workers at once, read by the progress task.
struct progressWriter {
  std::atomic<int64_t>* done;
  void Write(std::string_view bytes) const noexcept {
    done->fetch_add(static_cast<int64_t>(bytes.size()), std::memory_order_relaxed);
  }
};

}  // namespace morvane
