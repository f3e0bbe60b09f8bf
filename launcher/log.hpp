// The process-wide log: one line per event, each beginning with the local date and time
// ("2026/03/01 14:05:09 "), written whole so that lines of different tasks (and of two
// launcher processes sharing the file) never interleave. Standard error until openLog
// succeeds and again after closeLog. Any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "os/os.hpp"

namespace morvane {

// Sends every later line to the file at `path`, created with mode 0644 when missing and
// appended to. On an error the log keeps its current output.
Status openLog(const std::string& path);
// Closes the file; later lines go to standard error.
void closeLog();
// Writes `message` as one line, adding the line end when it lacks one.
void logLine(std::string_view message);

// "YYYY/MM/DD hh:mm:ss " for `t` in a zone `utcOffsetSeconds` east of UTC.
std::string logTimestamp(os::TimePoint t, int utcOffsetSeconds);

// Closes the log when the start-up sequence ends, whichever way it ends.
class LogScope {
 public:
  LogScope() = default;
  LogScope(const LogScope&) = delete;
  LogScope& operator=(const LogScope&) = delete;
  ~LogScope() { closeLog(); }
};

}  // namespace morvane
