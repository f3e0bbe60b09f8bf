// A progress line on standard error for long walks over many files. Drawn only when
// standard error is a terminal, so that logs and pipes stay free of carriage returns.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace morvane::tool {

class ProgressMeter {
 public:
  // Starts redrawing "<label>: <files>/<totalFiles> files, <done> of <total> MiB" five
  // times a second, unless standard error is no terminal.
  ProgressMeter(std::string label, int64_t totalBytes, int64_t totalFiles);
  // Draws the final state and ends the line.
  ~ProgressMeter();
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;

  // Counters the workers add to; safe from any thread.
  std::atomic<int64_t>& bytes() noexcept { return bytes_; }
  std::atomic<int64_t>& files() noexcept { return files_; }

 private:
  void draw() const;

  std::string label_;
  int64_t totalBytes_;
  int64_t totalFiles_;
  std::atomic<int64_t> bytes_{0};
  std::atomic<int64_t> files_{0};
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread ticker_;  // last member: it reads the others
};

}  // namespace morvane::tool
