/*
 * Logs dropped errors up to a limit, one atomic counter deciding which get a line and what total
 * the destructor reports.
 */
#include "release/drop_log.hpp"

#include <string>
#include <system_error>

namespace morvane {

void DropLog::note(std::string_view what, const Status& dropped) {
  if (dropped || is(dropped.error(), std::errc::no_such_file_or_directory)) return;
  // With most_ at 20, numbers 0 to 19 print; 23 errors leave 3 for the destructor.
  if (noted_.fetch_add(1, std::memory_order_relaxed) >= most_ || !log_) return;
  std::string line(what);
  line += ": ";
  line += dropped.error().message();
  log_(line);
}

DropLog::~DropLog() {
  const size_t noted = noted_.load(std::memory_order_relaxed);
  if (noted <= most_ || !log_) return;
  log_("and " + std::to_string(noted - most_) + " more errors dropped");
}

}  // namespace morvane
