// Fuzzes the reading of a call's argument text by every command: the first byte picks the command,
// the rest is the text. Every command echoes what it decoded, so the whole reading path runs.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/command_table.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static spokewright::AppState state;
  static const spokewright::CommandTable table = [] {
    spokewright::CommandTable t;
    t.set_echo_everywhere();
    return t;
  }();
  if (size == 0) return 0;
  const auto signatures = spokewright::CommandTable::signatures();
  const auto& command = signatures[data[0] % signatures.size()];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  (void)(*table.find(command.name))(spokewright::parse_call_arguments(text), state);
  return 0;
}
