/*
 * Turns the script that pushes a state to the HTML page into a StatusLook, and a StatusLook back
 * into JSON text. Scripts of another form, or whose argument is not a JSON object, give no look;
 * fields missing or of the wrong type fall back to empty, false or NaN.
 */
#include "os/windows/webview_status_look.hpp"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "os/windows/wide.hpp"

namespace morvane::os {
namespace {

// Compared exactly, spaces included; what remains between prefix and suffix must be the JSON
// argument alone.
constexpr std::string_view pushPrefix = "window.setState && setState(";
constexpr std::string_view pushSuffix = ")";

// The page sets texts with `s.title || ""`: anything but a text shows as nothing.
std::wstring text(const nlohmann::json& state, const char* key) {
  auto found = state.find(key);
  if (found == state.end() || !found->is_string()) return std::wstring();
  return toWide(found->get_ref<const std::string&>());
}

bool flag(const nlohmann::json& state, const char* key) {
  auto found = state.find(key);
  return found != state.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace

std::optional<StatusLook> lookOfPushScript(std::string_view script) {
  if (!script.starts_with(pushPrefix) || !script.ends_with(pushSuffix)) return std::nullopt;
  script.remove_prefix(pushPrefix.size());
  script.remove_suffix(pushSuffix.size());
  // With exceptions off, bad JSON gives a discarded value instead of throwing.
  const auto state = nlohmann::json::parse(script, nullptr, false);
  if (state.is_discarded() || !state.is_object()) return std::nullopt;

  StatusLook look;
  look.title = text(state, "title");
  look.detail = text(state, "detail");
  look.version = text(state, "version");
  auto progress = state.find("progress");
  // NaN marks a missing progress, keeping it apart from 0 and from negative values.
  look.progress = progress != state.end() && progress->is_number()
                      ? progress->get<double>()
                      : std::numeric_limits<double>::quiet_NaN();
  look.error = flag(state, "error");
  look.canRetry = flag(state, "canRetry");
  return look;
}

std::string describeLook(const StatusLook& look) {
  nlohmann::ordered_json out;
  out["title"] = toUtf8(look.title);
  out["detail"] = toUtf8(look.detail);
  // JSON has no NaN, so it is written as null.
  out["progress"] =
      std::isnan(look.progress) ? nlohmann::ordered_json() : nlohmann::ordered_json(look.progress);
  out["version"] = toUtf8(look.version);
  out["error"] = look.error;
  out["canRetry"] = look.canRetry;
  return out.dump();
}

}  // namespace morvane::os
