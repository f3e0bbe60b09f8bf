// RFC 3339 times as manifests and records carry them: any text either reads as an instant
// that, written again, reads back the same, or gives a short error; and any instant with
// any zone offset that can be written reads back as itself.
#include <cstdint>
#include <cstring>
#include <string>

#include "json/json.hpp"
#include "tests/fuzz/fuzz_main.hpp"

namespace morvane::fuzz {
namespace {

// The longest text formatTime writes: "2006-01-02T15:04:05.999999999+07:00".
constexpr size_t longestTime = 35;

void textReadsBack(std::string_view input) {
  auto t = json::parseTime(input);
  if (!t) {
    require(t.error().message().size() < maxErrorBytes, "an error message stays short");
    return;
  }
  // The clock's ends stand for every instant beyond them; they are not the text's instant.
  if (*t == os::TimePoint::min() || *t == os::TimePoint::max()) return;
  auto text = json::formatTime(*t, 0);
  if (!text) return;  // a year outside 0..9999 after the zone is taken off
  auto back = json::parseTime(*text);
  require(back.has_value() && *back == *t, "a time read and written reads back the same");
}

void instantReadsBack(std::string_view input) {
  int64_t nanos = 0;
  int32_t offset = 0;
  if (input.size() < sizeof nanos + sizeof offset) return;
  std::memcpy(&nanos, input.data(), sizeof nanos);
  std::memcpy(&offset, input.data() + sizeof nanos, sizeof offset);
  const os::TimePoint t{std::chrono::nanoseconds(nanos)};
  auto text = json::formatTime(t, offset);
  if (!text) return;
  require(text->size() <= longestTime, "a written time is at most 35 characters");
  auto back = json::parseTime(*text);
  require(back.has_value(), "a written time reads");
  require(*back == t, "a written time reads back as the same instant");
}

}  // namespace

void one(std::string_view input) {
  textReadsBack(input);
  instantReadsBack(input);
}

}  // namespace morvane::fuzz
