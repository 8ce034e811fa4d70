// Fuzzes the reading of one message the page posts to the shell: reading must never crash, and the
// argument text handed on must read, with the dispatcher's own reader, to the arguments of the message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/json_input.hpp"
#include "platform/shell/bridge_protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = spokewright::shell::parse_bridge_message(text);
  if (!message) return 0;
  auto args = spokewright::json::parse_input(message->args_text);
  if (!args || !args->is_object()) std::abort();
  const auto whole = spokewright::json::parse_input(text);
  if (!whole) std::abort();
  auto given = whole->find("args");
  if (given != whole->end() && !given->is_null() && *given != *args) std::abort();
  if (message->kind == spokewright::shell::MessageKind::kShell && !message->args.is_object()) std::abort();
  return 0;
}
