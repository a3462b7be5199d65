/*
 * Checks one response line. The exit status must be 0, and the text must be a single line ending
 * in a line feed. That line must be JSON that write_json reproduces byte for byte, with keys
 * format, status, profile and one payload key. Format and profile must be fixed strings, and the
 * payload must match the status; error payloads go through check_error. An empty result means no
 * fault. response_signature condenses a line to its status and payload key, plus, for errors, the
 * code, phase and whether a location is present.
 */
#include "response_check.hpp"

#include <initializer_list>
#include <string_view>

#include "json_tree.hpp"

namespace quelt::fuzz {

namespace {

bool has_keys(const Json& node, std::initializer_list<std::string_view> keys) {
  // Names must match in count and order, so extra or reordered keys fail.
  if (!node.is(Json::Kind::Object) || node.keys.size() != keys.size()) return false;
  std::size_t k = 0;
  for (const std::string_view key : keys) {
    if (node.keys[k++] != key) return false;
  }
  return true;
}

// A JSON integer at least `min` (the spellings JSON.stringify gives safe
// integers).
bool integer_at_least(const Json& node, long long min) {
  // Only plain digits: no sign, fraction or exponent. At most 16 of them keeps std::stoll from
  // overflowing, and a leading zero is allowed only in "0" itself.
  if (!node.is(Json::Kind::Number) || node.text.empty() || node.text.size() > 16) return false;
  for (const char c : node.text) {
    if (c < '0' || c > '9') return false;
  }
  if (node.text.size() > 1 && node.text[0] == '0') return false;
  return std::stoll(node.text) >= min;
}

std::string check_error(const Json& error) {
  if (!has_keys(error, {"code", "phase", "location"})) return "error keys";
  // has_keys fixed the order, so the members can be read by position.
  const Json& code = error.items[0];
  const Json& phase = error.items[1];
  const Json& location = error.items[2];
  if (!code.is(Json::Kind::String) || code.text.empty()) return "error code";
  static const char* const phases[] = {"request", "transport", "unsupported", "compile", "runtime", "host"};
  bool known = false;
  // A phase that is not a string never matches.
  for (const char* name : phases) known = known || (phase.is(Json::Kind::String) && phase.text == name);
  if (!known) return "error phase";
  if (!location.is(Json::Kind::Null)) {
    if (!has_keys(location, {"path", "offset", "line", "column"})) return "location keys";
    const Json& path = location.items[0];
    if (!path.is(Json::Kind::Null) && !path.is(Json::Kind::String)) return "location path";
    if (!integer_at_least(location.items[1], 0) || !integer_at_least(location.items[2], 1) ||
        !integer_at_least(location.items[3], 1)) {
      return "location numbers";
    }
    // A location is only accepted in the compile phase.
    if (phase.text != "compile") return "location outside the compile phase";
  }
  // This code is a fault even when the error is well formed.
  if (code.text == "NATIVE_HOST_FAILURE") return "NATIVE_HOST_FAILURE (an unexpected exception)";
  return "";
}

}  // namespace

std::string check_response(const std::string& line, int status) {
  if (status != 0) return "exit status " + std::to_string(status);
  if (line.empty() || line.back() != '\n') return "no final line feed";
  const std::string_view body(line.data(), line.size() - 1);
  if (body.find('\n') != std::string_view::npos) return "more than one line";
  Json response;
  if (!parse_json(body, response, 1024)) return "not JSON";
  std::string again;
  write_json(again, response);
  // Comparing the re-serialised text to the line catches any spelling that JSON.stringify would
  // not produce.
  if (again != body) return "not in JSON.stringify form";
  if (response.keys.size() != 4 ||
      !has_keys(response, {"format", "status", "profile", response.keys.size() == 4 ? response.keys[3] : ""})) {
    return "response keys";
  }
  const Json& format = response.items[0];
  const Json& state = response.items[1];
  const Json& profile = response.items[2];
  if (!format.is(Json::Kind::String) || format.text != "quelt-native-project-json-v1") return "format";
  if (!profile.is(Json::Kind::String) || profile.text != "closed-pure-native-project-macos-v1") return "profile";
  const std::string& payload = response.keys[3];
  if (state.is(Json::Kind::String) && state.text == "ok") {
    if (payload != "contract" && payload != "outputs") return "ok payload";
    // An ok response carries either a "contract" object or an "outputs" array.
    if (!response.items[3].is(payload == "contract" ? Json::Kind::Object : Json::Kind::Array)) return "ok payload";
    return "";
  }
  if (!state.is(Json::Kind::String) || state.text != "error" || payload != "error") return "status";
  return check_error(response.items[3]);
}

std::string response_signature(const std::string& line) {
  Json response;
  if (line.empty() || !parse_json(std::string_view(line.data(), line.size() - 1), response, 1024) ||
      response.keys.size() != 4) {
    return "unreadable";
  }
  // For example "ok:outputs", or for an error status:payload:code:phase followed by ":@" or ":-"
  // depending on whether a location is present.
  std::string signature = response.items[1].text + ":" + response.keys[3];
  const Json& payload = response.items[3];
  if (has_keys(payload, {"code", "phase", "location"})) {
    signature += ":" + payload.items[0].text + ":" + payload.items[1].text;
    signature += payload.items[2].is(Json::Kind::Null) ? ":-" : ":@";
  }
  return signature;
}

}  // namespace quelt::fuzz
