#include "platform/shell/bridge_protocol.hpp"

#include <fmt/format.h>

namespace spokewright::shell {
namespace {

using Json = nlohmann::json;

// Invalid UTF-8 from the page or a body must not make the reply itself fail.
std::string dump(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view json_text) {
  Json parsed = Json::parse(json_text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object())
    return std::unexpected(std::string("The message is not a JSON object"));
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
    message.args = std::move(*args);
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
