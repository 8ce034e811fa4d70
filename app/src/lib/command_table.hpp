#pragma once
// The table of the 45 commands: each name maps to an adapter that reads the call's arguments in
// the command's order, calls the body, and writes its result as JSON. Bodies are injected with
// set_body; a command whose body has not been wired in answers "<name> is not available yet".
#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "lib/commands.hpp"
#include "lib/json_codec.hpp"
#include "lib/json_input.hpp"
#include "state/app_state.hpp"

namespace spokewright {

// The JSON text of a result, or the error text the page shows.
using CommandOutcome = std::expected<std::string, std::string>;

// The arguments of one call: a JSON value, or why the call's bytes are not JSON. Either way the
// arguments are read only when a command reads its first one, so a command without arguments runs
// whatever it was sent.
using CallArguments = std::expected<json::Input, std::string>;

// Parses a call's argument text; empty text stands for an empty object.
CallArguments parse_call_arguments(std::string_view text);

// The refusal of an argument: names the key and the command and quotes the reader's reason.
std::string invalid_argument_message(std::string_view command, std::string_view key, std::string_view reason);
std::string not_available_message(std::string_view command);
std::string unknown_command_message(std::string_view command);

// How an argument is read, for callers that inspect the signatures.
enum class ValueKind {
  kText,
  kOptionalText,
  kUnsigned,
  kOptionalUnsigned,
  kOptionalBoolean,
  kEnumeration,
  kRecord,
  kList
};

struct ParamSignature {
  std::string_view key;
  ValueKind kind;
};

struct CommandSignature {
  std::string_view name;
  bool takes_state;
  std::vector<ParamSignature> params;
};

namespace detail {

template <class T>
std::expected<T, std::string> read_argument(const CallArguments& args, std::string_view key) {
  if (!args) return std::unexpected(fmt::format("the arguments are not a JSON object: {}", args.error()));
  if (!args->is_object())
    return std::unexpected(fmt::format("the arguments are not a JSON object but {}", json::describe(*args)));
  if (json::is_duplicated(*args, key)) return std::unexpected(std::string("the key is given more than once"));
  auto it = args->find(key);
  if (it == args->end()) {
    if constexpr (json::kIsOptional<T>) {
      return T{};
    } else {
      return std::unexpected(std::string("missing required key"));
    }
  }
  return json::read<T>(*it);
}

template <class Params>
struct ValuesOf;
template <class... T>
struct ValuesOf<std::tuple<Param<T>...>> {
  using type = std::tuple<T...>;
};

// The decoded arguments of Cmd, in order.
template <class Cmd>
using ArgumentValues = typename ValuesOf<decltype(Cmd::params())>::type;

// Reads every argument of Cmd in order; the first refusal ends the call.
template <class Cmd>
std::expected<ArgumentValues<Cmd>, std::string> decode_arguments(const CallArguments& args) {
  [[maybe_unused]] static constexpr auto kParams = Cmd::params();
  ArgumentValues<Cmd> values{};
  std::string error;
  auto read_one = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
    const auto& param = std::get<I>(kParams);
    using T = typename std::remove_cvref_t<decltype(param)>::type;
    auto v = read_argument<T>(args, param.key);
    if (!v) {
      error = invalid_argument_message(Cmd::kName, param.key, v.error());
      return false;
    }
    if constexpr (std::is_same_v<T, std::string>) {
      if (param.names_path) {
        if (auto checked = json::check_path(*v); !checked) {
          error = invalid_argument_message(Cmd::kName, param.key, checked.error());
          return false;
        }
      }
    }
    std::get<I>(values) = std::move(*v);
    return true;
  };
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)(read_one(std::integral_constant<std::size_t, I>{}) && ...);
  }
  (std::make_index_sequence<std::tuple_size_v<ArgumentValues<Cmd>>>{});
  if (!error.empty()) return std::unexpected(std::move(error));
  return values;
}

CommandOutcome dump_result(const json::Output& value);

template <class Cmd>
CommandOutcome encode_result(const typename Cmd::Result& result) {
  return dump_result(json::write(result));
}

}  // namespace detail

class CommandTable {
 public:
  using Adapter = std::function<CommandOutcome(const CallArguments&, AppState&)>;

  // Every command answering "<name> is not available yet".
  CommandTable();

  // Wires in the body of command Cmd.
  template <class Cmd>
  void set_body(BodyOf<Cmd> body);

  // Makes command Cmd answer its decoded arguments as an object of their JSON forms, by key.
  template <class Cmd>
  void set_echo();
  void set_echo_everywhere();

  // The adapter of NAME, compared exactly and case-sensitively; null when NAME is no command.
  const Adapter* find(std::string_view name) const;

  static std::span<const CommandSignature> signatures();

 private:
  template <class Cmd>
  Adapter& adapter_of();

  struct Entry {
    std::string_view name;
    Adapter adapter;
  };
  std::array<Entry, AllCommands::kSize> entries_;
};

// ---- implementation of the templates ----

namespace detail {

template <class Cmd, class List>
struct IndexOf;
template <class Cmd, class... Rest>
struct IndexOf<Cmd, CommandList<Cmd, Rest...>> : std::integral_constant<std::size_t, 0> {};
template <class Cmd, class First, class... Rest>
struct IndexOf<Cmd, CommandList<First, Rest...>>
    : std::integral_constant<std::size_t, 1 + IndexOf<Cmd, CommandList<Rest...>>::value> {};

}  // namespace detail

template <class Cmd>
CommandTable::Adapter& CommandTable::adapter_of() {
  return entries_[detail::IndexOf<Cmd, AllCommands>::value].adapter;
}

template <class Cmd>
void CommandTable::set_body(BodyOf<Cmd> body) {
  adapter_of<Cmd>() = [body = std::move(body)](const CallArguments& args, AppState& state) -> CommandOutcome {
    auto decoded = detail::decode_arguments<Cmd>(args);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    auto result = std::apply(
        [&](auto&... values) {
          if constexpr (Cmd::kTakesState) {
            return body(std::move(values)..., state);
          } else {
            (void)state;
            return body(std::move(values)...);
          }
        },
        *decoded);
    if (!result) return std::unexpected(std::move(result.error()));
    return detail::encode_result<Cmd>(*result);
  };
}

template <class Cmd>
void CommandTable::set_echo() {
  adapter_of<Cmd>() = [](const CallArguments& args, AppState&) -> CommandOutcome {
    auto decoded = detail::decode_arguments<Cmd>(args);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    json::Output out = json::Output::object();
    std::apply(
        [&](const auto&... params) {
          std::apply([&](const auto&... values) { ((out[std::string(params.key)] = json::write(values)), ...); },
                     *decoded);
        },
        Cmd::params());
    return detail::dump_result(out);
  };
}

}  // namespace spokewright
