/*
 * Fills the command table with default answers and derives the inspectable signatures from the
 * compile-time command list. Both follow the order of AllCommands, which lets the constructor pair
 * slot i with signature i and lets set_body later replace an adapter by its index. A call's text
 * passes through parse_call_arguments, the adapter reached with find, and finally dump_result.
 */
#include "lib/command_table.hpp"

#include <exception>

namespace spokewright {
namespace {

// Branches are tried in order. The final assertion depends on T, so it stops the build only when a
// command really declares an argument of another type.
template <class T>
constexpr ValueKind kind_of() {
  if constexpr (std::is_same_v<T, std::string>) {
    return ValueKind::kText;
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return ValueKind::kOptionalText;
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return ValueKind::kUnsigned;
  } else if constexpr (std::is_same_v<T, std::optional<std::uint64_t>>) {
    return ValueKind::kOptionalUnsigned;
  } else if constexpr (std::is_same_v<T, std::optional<bool>>) {
    return ValueKind::kOptionalBoolean;
  } else if constexpr (json::Enumeration<T>) {
    return ValueKind::kEnumeration;
  } else if constexpr (json::Record<T>) {
    return ValueKind::kRecord;
  } else if constexpr (json::IsVector<T>::value) {
    return ValueKind::kList;
  } else {
    static_assert(sizeof(T) == 0, "argument of a kind the command index does not have");
  }
}

// The comma fold runs left to right, so update_cell yields tableIndex, rowIndex and columnIndex as
// kUnsigned, then value as kText.
template <class Cmd>
CommandSignature signature_of() {
  CommandSignature sig{Cmd::kName, Cmd::kTakesState, {}};
  std::apply(
      [&](const auto&... params) {
        (sig.params.push_back({params.key, kind_of<typename std::remove_cvref_t<decltype(params)>::type>()}), ...);
      },
      Cmd::params());
  return sig;
}

template <class... Cmds>
std::vector<CommandSignature> all_signatures(CommandList<Cmds...>) {
  return {signature_of<Cmds>()...};
}

template <class... Cmds>
void echo_all(CommandTable& table, CommandList<Cmds...>) {
  (table.set_echo<Cmds>(), ...);
}

}  // namespace

CallArguments parse_call_arguments(std::string_view text) {
  // Blank text becomes {}, so a required argument is then reported as a missing key instead of as
  // broken JSON.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return json::Input::object();
  auto parsed = json::parse_input(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return std::move(*parsed);
}

std::string invalid_argument_message(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("Invalid argument `{}` of command `{}`: {}", key, command, reason);
}

std::string not_available_message(std::string_view command) { return fmt::format("{} is not available yet", command); }

std::string unknown_command_message(std::string_view command) { return fmt::format("Unknown command `{}`", command); }

namespace detail {

CommandOutcome dump_result(const json::Output& value) {
  try {
    // Strict: a text that is not valid UTF-8 fails here rather than reaching the page altered.
    return value.dump(-1, ' ', false, json::Output::error_handler_t::strict);
  } catch (const std::exception& ex) {
    return std::unexpected(fmt::format("Could not write the result as JSON: {}", ex.what()));
  }
}

}  // namespace detail

CommandTable::CommandTable() {
  const auto sigs = signatures();
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const std::string_view name = sigs[i].name;
    entries_[i].name = name;
    // The captured view stays valid because it refers to the command's static kName.
    entries_[i].adapter = [name](const CallArguments&, AppState&) -> CommandOutcome {
      return std::unexpected(not_available_message(name));
    };
  }
}

void CommandTable::set_echo_everywhere() { echo_all(*this, AllCommands{}); }

// The pointer leads into this table, so it must not outlive it; a later set_body changes the
// adapter behind it.
const CommandTable::Adapter* CommandTable::find(std::string_view name) const {
  for (const auto& entry : entries_) {
    if (entry.name.size() == name.size() && entry.name == name) return &entry.adapter;
  }
  return nullptr;
}

std::span<const CommandSignature> CommandTable::signatures() {
  // Built once on first use and kept until the program ends, so the returned span does not dangle.
  static const std::vector<CommandSignature> kSignatures = all_signatures(AllCommands{});
  return kSignatures;
}

}  // namespace spokewright
