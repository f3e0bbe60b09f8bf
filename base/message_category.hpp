// The error category of a message catalogue (release/messages.hpp and its kind): entry
// ids as error codes, so that is() finds which text an error carries.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace morvane {

class MessageCategory final : public std::error_category {
 public:
  // `entries` names the ids 1, 2, ... in order; the names are for test and log output.
  MessageCategory(const char* name, std::span<const std::string_view> entries) noexcept
      : name_(name), entries_(entries) {}

  const char* name() const noexcept override { return name_; }
  // The entry's name; "unknown" past the last one, which is how a test walks them all.
  std::string message(int value) const override {
    if (value < 1 || static_cast<size_t>(value) > entries_.size()) return "unknown";
    return std::string(entries_[static_cast<size_t>(value) - 1]);
  }

 private:
  const char* name_;
  std::span<const std::string_view> entries_;
};

}  // namespace morvane
