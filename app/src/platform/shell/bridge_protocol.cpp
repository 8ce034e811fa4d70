#include "platform/shell/bridge_protocol.hpp"

#include <optional>

#include <fmt/format.h>

#include "lib/json_input.hpp"

namespace spokewright::shell {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::size_t skip_space(std::string_view text, std::size_t i) {
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  return i;
}

// The end of the string token that begins at I (just past its closing quote).
std::size_t string_end(std::string_view text, std::size_t i) {
  for (++i; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return text.size();
}

// The end of the value that begins at I; containers are passed over with a count, never by recursion.
std::size_t value_end(std::string_view text, std::size_t i) {
  if (i >= text.size()) return i;
  if (text[i] == '"') return string_end(text, i);
  if (text[i] != '{' && text[i] != '[') {
    while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' && text[i] != ' ' && text[i] != '\t' &&
           text[i] != '\n' && text[i] != '\r')
      ++i;
    return i;
  }
  std::size_t depth = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      i = string_end(text, i);
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if ((c == '}' || c == ']') && --depth == 0) return i + 1;
    ++i;
  }
  return i;
}

// The text of the first member KEY's value in TEXT, a JSON object already read whole without fault.
std::optional<std::string_view> member_text(std::string_view text, std::string_view key) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  std::size_t i = skip_space(text, 0) + 1;  // past '{'
  for (;;) {
    i = skip_space(text, i);
    if (i >= text.size() || text[i] != '"') return std::nullopt;  // '}': no such member
    const std::size_t key_end = string_end(text, i);
    const Json name = Json::parse(text.substr(i, key_end - i), nullptr, false);
    i = skip_space(text, skip_space(text, key_end) + 1);  // past ':'
    const std::size_t end = value_end(text, i);
    if (name.is_string() && name.get_ref<const std::string&>() == key) return text.substr(i, end - i);
    i = skip_space(text, end);
    if (i < text.size() && text[i] == ',') ++i;
  }
}

// Invalid UTF-8 from the page or a body must not make the reply itself fail.
std::string dump(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view json_text) {
  auto read = json::parse_input(json_text);
  if (!read) return std::unexpected("The message is not valid JSON: " + read.error());
  const json::Input& parsed = *read;
  if (!parsed.is_object()) return std::unexpected(std::string("The message is not a JSON object"));
  BridgeMessage message;
  auto kind = parsed.find("kind");
  if (kind == parsed.end() || !kind->is_string()) return std::unexpected(std::string("The message has no kind"));
  if (*kind == "command") {
    message.kind = MessageKind::kCommand;
  } else if (*kind == "shell") {
    message.kind = MessageKind::kShell;
  } else {
    return std::unexpected(fmt::format("Unknown message kind `{}`", kind->get<std::string>()));
  }
  auto name = parsed.find("name");
  if (name == parsed.end() || !name->is_string() || name->get_ref<const std::string&>().empty())
    return std::unexpected(std::string("The message has no name"));
  message.name = name->get<std::string>();
  if (auto args = parsed.find("args"); args != parsed.end() && !args->is_null()) {
    if (!args->is_object()) return std::unexpected(std::string("The message's arguments are not a JSON object"));
    // The reader keeps the first of repeated keys, and so does the search for the text.
    auto text = member_text(json_text, "args");
    if (!text) return std::unexpected(std::string("The message's arguments are not a JSON object"));
    message.args_text = std::string(*text);
    // Within the nesting the reader took, so reading the text again cannot recurse far.
    if (message.kind == MessageKind::kShell) message.args = Json::parse(message.args_text, nullptr, false);
  }
  return message;
}

bool is_app_uri(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  const std::string_view rest = uri.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string success_envelope(std::string_view value_json) {
  return fmt::format(R"({{"ok":true,"value":{}}})", value_json);
}

std::string success_envelope(const nlohmann::json& value) {
  return dump(nlohmann::ordered_json{{"ok", true}, {"value", value}});
}

std::string error_envelope(std::string_view message) {
  return dump(nlohmann::ordered_json{{"ok", false}, {"error", message}});
}

std::string shell_event_script(const nlohmann::json& detail) {
  // JSON text is a valid JavaScript expression, so the detail needs no further quoting.
  return fmt::format("window.dispatchEvent(new CustomEvent({}, {{detail: {}}}));", dump(std::string(kShellEventName)),
                     dump(detail));
}

}  // namespace spokewright::shell
