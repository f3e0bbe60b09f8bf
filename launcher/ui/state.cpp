#include "launcher/ui/state.hpp"

#include "json/json.hpp"

namespace morvane {
namespace {

void appendKey(std::string& out, std::string_view key) {
  json::appendString(out, key);
  out += ':';
}

void appendBool(std::string& out, bool value) { out += value ? "true" : "false"; }

}  // namespace

std::string encodePageState(const State& state) {
  std::string out;
  // The fixed text takes 90 bytes with both flags false, the rest is for the number; escapes may
  // still make the string grow.
  out.reserve(96 + state.Title.size() + state.Detail.size() + state.Version.size() +
              state.Site.size());
  out += '{';
  appendKey(out, "title");
  json::appendString(out, state.Title);
  out += ',';
  appendKey(out, "detail");
  json::appendString(out, state.Detail);
  out += ',';
  appendKey(out, "progress");
  json::appendNumber(out, state.Progress);
  out += ',';
  appendKey(out, "version");
  json::appendString(out, state.Version);
  out += ',';
  appendKey(out, "error");
  appendBool(out, state.Error);
  out += ',';
  appendKey(out, "canRetry");
  appendBool(out, state.CanRetry);
  out += ',';
  appendKey(out, "site");
  json::appendString(out, state.Site);
  out += '}';
  return out;
}

std::string pushScript(const State& state) {
  // The JSON stands unquoted as a JavaScript object literal, so the page has nothing to parse.
  return "window.setState && setState(" + encodePageState(state) + ")";
}

}  // namespace morvane
