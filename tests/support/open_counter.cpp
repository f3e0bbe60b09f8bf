/*
 * Watches a folder through inotify; take() drains the queued open events without blocking and
 * tallies them by file name.
 */
#include "tests/support/open_counter.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>

namespace morvane::test {

const bool OpenCounter::available = true;
const char* const OpenCounter::why = "";

OpenCounter::OpenCounter(const std::string& folder)
    : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (fd_ < 0 || ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN) < 0) std::abort();
}

OpenCounter::~OpenCounter() { ::close(fd_); }

std::map<std::string, int> OpenCounter::take() {
  std::map<std::string, int> opens;
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // A zero length marks an event on the folder itself, which carries no name.
      if (event->len > 0) ++opens[event->name];
      // The padded name follows the fixed part, so a 16-byte header with len 16 advances by 32.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return opens;
}

}  // namespace morvane::test
