#pragma once
// What travels between the page and the shell, kept free of GTK so it can be tested without a display.
//
// The page posts {"kind": "command" | "shell", "name": "...", "args": {...}} to the script message
// handler and gets back {"ok": true, "value": ...} or {"ok": false, "error": "..."}; the page's
// bridge turns the latter into a rejection with the error text.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace spokewright::shell {

// The app's own origin: the page is served from it, and only it may call the bridge or be navigated to.
inline constexpr std::string_view kAppScheme = "spokewright";
inline constexpr std::string_view kAppOrigin = "spokewright://app";
inline constexpr std::string_view kStartUri = "spokewright://app/index.html";
inline constexpr std::string_view kMessageHandlerName = "spokewright";
// The DOM event on `window` through which the shell tells the page about close requests and
// update progress.
inline constexpr std::string_view kShellEventName = "spokewright-shell";

enum class MessageKind { kCommand, kShell };

struct BridgeMessage {
  MessageKind kind = MessageKind::kCommand;
  std::string name;
  // The argument object's text exactly as the page sent it ("{}" when missing or null): a command gets
  // this text, which the dispatcher reads with its own checks (duplicate keys among them).
  std::string args_text = "{}";
  // The argument object, read for a shell service; empty for a command.
  nlohmann::json args = nlohmann::json::object();
};

// Reads the JSON text of one posted message with the bounded reader of the commands' arguments, so a
// message nested deeper than it takes is refused before anything recurses over it. A missing or null
// "args" is an empty object.
std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view json_text);

// True for URIs on the app's origin only: the exact scheme and host, no user, no port.
bool is_app_uri(std::string_view uri);

// The reply envelopes. VALUE_JSON is already JSON text (a command's result) and is embedded as is.
std::string success_envelope(std::string_view value_json);
std::string success_envelope(const nlohmann::json& value);
std::string error_envelope(std::string_view message);

// The script that raises one shell event on the page: detail is the event's JSON object.
std::string shell_event_script(const nlohmann::json& detail);

}  // namespace spokewright::shell
