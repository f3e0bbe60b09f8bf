// The JSON rules over any bytes: reading gives a value or a short error, never an exception
// or a crash; any text written by appendString reads back as itself (bytes outside
// well-formed UTF-8 as U+FFFD), and any finite number written by appendNumber reads back as
// the very same double.
#include <cmath>
#include <cstring>
#include <string>

#include "base/utf8.hpp"
#include "json/json.hpp"
#include "tests/fuzz/fuzz_main.hpp"

namespace morvane::fuzz {
namespace {

void documentReads(std::string_view input) {
  std::string storage;
  require(validUtf8(json::readableText(input, storage)),
          "the readable form of any bytes is well-formed UTF-8");
  auto value = json::parseExact(input);
  if (!value) {
    require(value.error().message().size() < maxErrorBytes, "an error message stays short");
  }
}

void textReadsBack(std::string_view input) {
  std::string literal;
  json::appendString(literal, input);
  require(validUtf8(literal), "a written text is well-formed UTF-8");
  auto back = json::parseExact(literal);
  require(back.has_value() && back->is_string(), "a written text reads as a text");
  const auto& text = back->get_ref<const std::string&>();
  if (validUtf8(input)) {
    require(text == input, "a well-formed text reads back as itself");
    return;
  }
  require(validUtf8(text), "a mended text is well-formed UTF-8");
  std::string again;
  json::appendString(again, text);
  auto backAgain = json::parseExact(again);
  require(backAgain.has_value() && backAgain->get_ref<const std::string&>() == text,
          "a mended text reads back as itself");
}

void numberReadsBack(std::string_view input) {
  double number = 0;
  if (input.size() < sizeof number) return;
  std::memcpy(&number, input.data(), sizeof number);
  if (!std::isfinite(number)) return;
  std::string text;
  json::appendNumber(text, number);
  auto back = json::parseExact(text);
  require(back.has_value() && back->is_number(), "a written number reads as a number");
  require(back->get<double>() == number, "a written number reads back as the same double");
}

}  // namespace

void one(std::string_view input) {
  documentReads(input);
  textReadsBack(input);
  numberReadsBack(input);
}

}  // namespace morvane::fuzz
