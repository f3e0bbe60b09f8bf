/*
 * Compares a release's time with the one kept in a small text file, and rewrites that file only
 * for a later time.
 */
#include "release/newest_release.hpp"

#include <optional>

#include "json/json.hpp"
#include "release/messages.hpp"

namespace morvane {
namespace {

std::string utcText(os::TimePoint t) {
  auto text = json::formatTime(t, 0);
  return text ? *text : std::string("?");
}

// An unreadable file and text that does not parse both give nullopt, which the callers treat as no
// record.
std::optional<os::TimePoint> recorded(const std::string& record) {
  auto text = os::readFile(record);
  if (!text) return std::nullopt;
  auto newest = json::parseTime(*text);
  if (!newest) return std::nullopt;
  return *newest;
}

}  // namespace

Status checkPublishedAt(const std::string& record, os::TimePoint publishedAt) {
  const auto newest = recorded(record);
  // Strictly earlier: a time equal to the record passes, so the same release can be checked again.
  if (newest && publishedAt < *newest) {
    return fail(makeError(errc::replayed,
                          release_messages::replayed(utcText(publishedAt), utcText(*newest))));
  }
  return {};
}

Status advancePublishedAt(const std::string& record, os::TimePoint publishedAt) {
  const auto newest = recorded(record);
  if (newest && publishedAt <= *newest) return {};
  auto text = json::formatTime(publishedAt, 0);
  if (!text) return fail(std::move(text.error()));
  return os::replaceFile(record, *text, 0644);
}

}  // namespace morvane
