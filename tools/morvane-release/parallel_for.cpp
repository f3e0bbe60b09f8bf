/*
 * Spreads the indexes over the calling thread and extra threads that share only a claim counter
 * and a stop flag.
 */
#include "tools/morvane-release/parallel_for.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace morvane::tool {

unsigned defaultWorkers() noexcept { return std::max(1u, std::thread::hardware_concurrency()); }

void parallelFor(size_t count, unsigned workers,
                 const std::function<bool(size_t index, unsigned worker)>& job) {
  // Eight workers for 3 items become 3; zero workers or zero items give 1, since clamp needs an
  // upper bound not below its lower one.
  workers = static_cast<unsigned>(std::clamp<size_t>(workers, 1, std::max<size_t>(count, 1)));
  std::atomic<size_t> next{0};
  std::atomic<bool> stopped{false};
  const auto work = [&](unsigned worker) {
    while (!stopped.load(std::memory_order_relaxed)) {
      const size_t index = next.fetch_add(1, std::memory_order_relaxed);
      if (index >= count) return;
      if (!job(index, worker)) stopped.store(true, std::memory_order_relaxed);
    }
  };
  // Declared after the counter, the flag and the lambda, so that its destructor joins the threads
  // before what they refer to goes away.
  std::vector<std::jthread> threads;
  threads.reserve(workers - 1);
  for (unsigned w = 1; w < workers; ++w) threads.emplace_back(work, w);
  // The calling thread is worker 0: no thread is started for a single worker.
  work(0);
}

}  // namespace morvane::tool
