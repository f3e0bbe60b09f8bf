#include <exception>
#include <utility>
#include <vector>

#include "base/ascii.hpp"
#include "base/quote.hpp"
#include "base/utf8.hpp"
#include "json/json.hpp"

namespace morvane::json {
namespace {

// Making any byte string acceptable to nlohmann.

int hexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape at text[i], or -1 when there is none.
int escapedUnit(std::string_view text, size_t i) noexcept {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int unit = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    const int h = hexValue(text[k]);
    if (h < 0) return -1;
    unit = unit * 16 + h;
  }
  return unit;
}

bool isHighSurrogate(int unit) noexcept { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(int unit) noexcept { return unit >= 0xDC00 && unit <= 0xDFFF; }

// How many bytes of an escape at text[i] stand as they are (a backslash outside a text
// is a syntax error anyway, so every backslash can be taken as an escape's start), or 0
// when the escape is a lone surrogate that must become "\ufffd".
size_t keptEscapeLength(std::string_view text, size_t i) noexcept {
  const int unit = escapedUnit(text, i);
  // No \u escape: the backslash and an ASCII byte after it stand as they are. A byte
  // after it that starts no ASCII character is left to the UTF-8 check like any other.
  if (unit < 0) {
    return i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0x80 ? 2 : 1;
  }
  if (isLowSurrogate(unit)) return 0;
  if (!isHighSurrogate(unit)) return 6;
  return isLowSurrogate(escapedUnit(text, i + 6)) ? 12 : 0;
}

// Where the first byte that nlohmann would refuse but we read as U+FFFD sits: a byte
// outside well-formed UTF-8, or a lone surrogate escape. npos when there is none.
size_t firstRepair(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0;
  while (i < text.size()) {
    if (p[i] == '\\') {
      const size_t kept = keptEscapeLength(text, i);
      if (kept == 0) return i;
      i += kept;
    } else if (p[i] < 0x80) {
      ++i;
    } else {
      const size_t len = utf8SequenceLength(text, i);
      if (len == 0) return i;
      i += len;
    }
  }
  return std::string_view::npos;
}

std::string repaired(std::string_view text, size_t from) {
  std::string out;
  out.reserve(text.size() + 16);
  out.append(text.substr(0, from));
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = from;
  while (i < text.size()) {
    size_t len;
    if (p[i] == '\\') {
      len = keptEscapeLength(text, i);
      if (len == 0) {
        out.append("\\ufffd");
        i += 6;
        continue;
      }
    } else {
      len = utf8SequenceLength(text, i);
      if (len == 0) {
        out.append(replacementCharacter);
        ++i;
        continue;
      }
    }
    out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

// Builds the document from nlohmann's events. nlohmann's own builder looks each member
// name up in the object so far, which makes an object of n members cost n² comparisons
// (an install state of 100,000 files would take minutes); here the members of an open
// object are gathered in a list and a repeated name is settled once, when it closes.
class DomBuilder {
 public:
  explicit DomBuilder(Value& root) : root_(root) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(Value::number_integer_t v) { return put(v); }
  bool number_unsigned(Value::number_unsigned_t v) { return put(v); }
  bool number_float(Value::number_float_t v, const std::string&) { return put(v); }
  bool string(Value::string_t& v) { return put(std::move(v)); }
  bool binary(Value::binary_t& v) { return put(Value::binary(std::move(v))); }
  bool start_object(std::size_t) {
    Value* object = place(Value::object());
    stack_.push_back({object, true, {}});
    return true;
  }
  bool key(Value::string_t& name) {
    stack_.back().members.emplace_back(std::move(name), nullptr);
    return true;
  }
  bool end_object() {
    Frame& frame = stack_.back();
    auto& members = frame.members;
    const std::vector<bool> dead = shadowed(members);
    // ordered_map is a vector underneath; filling that vector directly skips the lookup
    // its own emplace makes for every member.
    auto& object = frame.value->get_ref<Value::object_t&>();
    auto& list = static_cast<std::vector<Value::object_t::value_type>&>(object);
    list.reserve(members.size());
    for (size_t i = 0; i < members.size(); ++i) {
      if (!dead[i]) list.emplace_back(std::move(members[i].first), std::move(members[i].second));
    }
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    Value* array = place(Value::array());
    stack_.push_back({array, false, {}});
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    message_ = ex.what();
    return false;
  }

  const std::string& message() const noexcept { return message_; }

 private:
  using Members = std::vector<std::pair<std::string, Value>>;
  struct Frame {
    Value* value;
    bool isObject;
    Members members;  // an object's members while it is open
  };

  // Which members a later member of the same name replaces.
  static std::vector<bool> shadowed(const Members& members) {
    const size_t n = members.size();
    std::vector<bool> dead(n, false);
    if (n <= 16) {
      for (size_t i = 0; i < n; ++i) {
        for (size_t j = i + 1; j < n && !dead[i]; ++j)
          dead[i] = members[i].first == members[j].first;
      }
      return dead;
    }
    std::vector<uint32_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return members[a].first < members[b].first; });
    for (size_t k = 0; k + 1 < n; ++k) {
      if (members[order[k]].first == members[order[k + 1]].first) dead[order[k]] = true;
    }
    return dead;
  }

  bool put(Value v) {
    place(std::move(v));
    return true;
  }

  // Puts `v` where the next value goes; the pointer stays valid while `v` is open, as
  // only the innermost open container ever grows.
  Value* place(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Frame& parent = stack_.back();
    if (parent.isObject) {
      parent.members.back().second = std::move(v);
      return &parent.members.back().second;
    }
    parent.value->push_back(std::move(v));
    return &parent.value->back();
  }

  Value& root_;
  std::vector<Frame> stack_;
  std::string message_;
};

// nlohmann prefixes its texts with "[json.exception.parse_error.101] "; the reader of
// our messages has no use for the tag.
std::string readerMessage(std::string what) {
  if (!what.empty() && what[0] == '[') {
    const size_t end = what.find("] ");
    if (end != std::string::npos) what.erase(0, end + 2);
  }
  // nlohmann quotes the token it stopped at, which may be a whole endless string.
  return "json: " + excerpt(what, 2 * excerptBytes);
}

}  // namespace

std::string_view readableText(std::string_view text, std::string& storage) {
  const size_t repairAt = firstRepair(text);
  if (repairAt == std::string_view::npos) return text;
  storage = repaired(text, repairAt);
  return storage;
}

Error readerError(const std::string& what) {
  return makeError(errc::bad_json, readerMessage(what));
}

Result<Value> parseExact(std::string_view text) {
  std::string storage;
  text = readableText(text, storage);
  Value result;
  DomBuilder builder(result);
  try {
    const bool ok = Value::sax_parse(text.data(), text.data() + text.size(), &builder,
                                     Value::input_format_t::json, /*strict=*/true);
    if (!ok) return fail(readerError(builder.message()));
  } catch (const std::exception& e) {
    return fail(readerError(e.what()));
  }
  return result;
}

const char* kindName(Kind kind) noexcept {
  switch (kind) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return "a boolean";
    case Kind::number:
      return "a number";
    case Kind::text:
      return "text";
    case Kind::object:
      return "an object";
    case Kind::array:
      return "an array";
  }
  return "a value";
}

Kind kindOf(const Value& value) noexcept {
  switch (value.type()) {
    case Value::value_t::object:
      return Kind::object;
    case Value::value_t::array:
      return Kind::array;
    case Value::value_t::string:
      return Kind::text;
    case Value::value_t::boolean:
      return Kind::boolean;
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float:
      return Kind::number;
    default:
      return Kind::null;
  }
}

const Value* findMember(const Value& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const Value* folded = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.key() == name) return &it.value();
    if (equalsIgnoringAsciiCase(it.key(), name)) folded = &it.value();
  }
  return folded;
}

const Value* findLastMember(const Value& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const Value* last = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (equalsIgnoringAsciiCase(it.key(), name)) last = &it.value();
  }
  return last;
}

}  // namespace morvane::json
