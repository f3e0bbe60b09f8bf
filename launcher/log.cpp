#include "launcher/log.hpp"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>

#include "base/quote.hpp"

namespace morvane {
namespace {

struct Sink {
  std::mutex mu;  // guards file; held while a line is written so lines never mix
  std::optional<os::File> file;
};

// Never destroyed: a run's task may still log while the process is ending.
Sink& sink() {
  static Sink* const instance = new Sink;
  return *instance;
}

}  // namespace

std::string logTimestamp(os::TimePoint t, int utcOffsetSeconds) {
  using namespace std::chrono;
  const auto local = floor<seconds>(t) + seconds(utcOffsetSeconds);
  const auto day = floor<days>(local);
  const year_month_day date(day);
  const hh_mm_ss time(local - day);
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04d/%02u/%02u %02d:%02d:%02d ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  return buffer;
}

Status openLog(const std::string& path) {
  auto file = os::File::openAppend(path, 0644);
  if (!file) return fail(file.error());
  std::lock_guard lock(sink().mu);
  sink().file = std::move(*file);
  return {};
}

void closeLog() {
  std::lock_guard lock(sink().mu);
  sink().file.reset();
}

void logLine(std::string_view message) {
  const auto now = std::chrono::system_clock::now();
  const os::TimePoint t = std::chrono::time_point_cast<std::chrono::nanoseconds>(now);
  std::string line = logTimestamp(t, os::utcOffsetSeconds(t));
  if (message.ends_with('\n')) message.remove_suffix(1);
  // Lines carry texts of the site's (versions, server replies): a line end or a control
  // character in them must not start a forged line of its own.
  line += escapeControls(message);
  line += '\n';

  std::lock_guard lock(sink().mu);
  if (auto& file = sink().file) {
    // A log that cannot be written must not stop the launcher; the line is lost.
    (void)file->write(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace morvane
