#include "release/newest_release.hpp"

#include "release/json.hpp"

namespace morvane {
namespace {

std::string utcText(os::TimePoint t) {
  auto text = json::formatTime(t, 0);
  return text ? *text : std::string("?");
}

}  // namespace

Status acceptPublishedAt(const std::string& record, os::TimePoint publishedAt) {
  if (auto text = os::readFile(record)) {
    auto newest = json::parseTime(*text);
    if (newest && publishedAt < *newest) {
      return fail(makeError(errc::replayed,
                            "сайт прислал описание версии старее уже полученного: опубликовано " +
                                utcText(publishedAt) + ", а у меня уже было от " +
                                utcText(*newest)));
    }
    if (newest && publishedAt == *newest) return {};
  }
  auto text = json::formatTime(publishedAt, 0);
  if (text) (void)os::replaceFile(record, *text, 0644);
  return {};
}

}  // namespace morvane
