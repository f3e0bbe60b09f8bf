// Runs one job per item on a fixed set of worker threads, every core busy until the items
// run out. Items are handed out in index order through one atomic counter, so a slow item
// holds up only its own worker.
#pragma once

#include <cstddef>
#include <functional>

namespace morvane::tool {

// The workers to use by default: one per hardware thread, at least one.
unsigned defaultWorkers() noexcept;

// Calls job(index, worker) for every index in [0, count) on `workers` threads (worker is
// 0..workers-1, for per-worker buffers). A job that returns false stops the hand-out:
// jobs already running finish, no new one starts. Returns when every worker has ended.
void parallelFor(size_t count, unsigned workers,
                 const std::function<bool(size_t index, unsigned worker)>& job);

}  // namespace morvane::tool
