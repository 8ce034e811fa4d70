// command-contract: writes, as JSON, every command's name and arguments and every record and
// enumeration the commands read or answer, with each field's key, kind and optionality. The page's
// tests hold web/src/api/commands.ts and types.ts against this file, so a renamed key on either side
// fails there rather than at run time.
//   command-contract OUTPUT.json    (-h, --help: the usage line and what it does)
#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <variant>

#include <fmt/format.h>

#include "lib/command_table.hpp"
#include "lib/commands.hpp"
#include "lib/json_codec.hpp"

namespace spokewright {
namespace {

using json::Output;

// Records are named as in C++; the page's interfaces carry the same names.
template <class T>
std::string type_name() {
  int status = 0;
  // __cxa_demangle returns a malloc'd buffer, hence std::free as the deleter. On failure it gives
  // null and a nonzero status, and the mangled name is used instead.
  std::unique_ptr<char, void (*)(void*)> raw(abi::__cxa_demangle(typeid(T).name(), nullptr, nullptr, &status),
                                             std::free);
  std::string name = status == 0 && raw ? std::string(raw.get()) : std::string(typeid(T).name());
  constexpr std::string_view kNamespace = "spokewright::";
  // Only a leading prefix goes: spokewright::Foo becomes Foo, while the same namespace inside
  // template arguments stays.
  if (name.starts_with(kNamespace)) name.erase(0, kNamespace.size());
  return name;
}

std::string_view kind_name(ValueKind kind) {
  switch (kind) {
    case ValueKind::kText:
      return "text";
    case ValueKind::kOptionalText:
      return "optionalText";
    case ValueKind::kUnsigned:
      return "unsigned";
    case ValueKind::kOptionalUnsigned:
      return "optionalUnsigned";
    case ValueKind::kOptionalBoolean:
      return "optionalBoolean";
    case ValueKind::kEnumeration:
      return "enumeration";
    case ValueKind::kRecord:
      return "record";
    case ValueKind::kList:
      return "list";
  }
  // Reached only by a value outside the enumerators above. With no default case, a compiler can
  // warn when a new kind is left out.
  return "unknown";
}

// Whether a record travels from the page (an argument) or to it (a result); one may do both.
enum class Direction { kRead, kWritten };

// Filled by reference while the commands are walked. Both objects are keyed by type name, so a
// type met through several commands has one entry.
struct Contract {
  Output records = Output::object();
  Output enumerations = Output::object();
};

// Declared ahead because add_record and describe call each other: a record's fields need
// describing, and a field may itself be a record.
template <class T>
Output describe(Contract& contract, Direction direction);

// Takes the member type M out of a json::Field<C, M>. The primary template has no definition, so
// any other type fails to compile.
template <class F>
struct MemberOf;
template <class C, class M>
struct MemberOf<json::Field<C, M>> {
  using type = M;
};

// Walks a record once per direction. Met first as an argument it gets read = true; met later as a
// result it is walked again, so that the records nested in it are marked written too. A third
// meeting in either direction returns early.
template <json::Record R>
void add_record(Contract& contract, Direction direction) {
  const std::string name = type_name<R>();
  const char* flag = direction == Direction::kRead ? "read" : "written";
  if (!contract.records.contains(name)) {
    contract.records[name] = Output{{"read", false}, {"written", false}, {"fields", Output::array()}};
  } else if (contract.records[name][flag].get<bool>()) {
    return;
  }
  // Set before the fields are walked: a record that holds a list of itself comes back here, finds
  // its flag set and returns, where it would otherwise recurse without end.
  contract.records[name][flag] = true;
  // Built apart from contract.records, because the describe calls below can insert other records
  // there while this list is still growing.
  Output fields = Output::array();
  std::apply(
      [&](const auto&... f) {
        // For a record without fields the fold below expands to nothing and the lambda goes
        // unused.
        [[maybe_unused]] auto one = [&](const auto& field) {
          using Member = typename MemberOf<std::remove_cvref_t<decltype(field)>>::type;
          Output entry = Output::object();
          entry["key"] = std::string(field.key);
          entry["optional"] = json::kIsOptional<Member>;
          entry["hasDefault"] = field.when_missing.has_value();
          if constexpr (json::kIsOptional<Member>) {
            // The wrapper is already told by "optional", so only the inner type is described: a
            // std::optional<std::string> field gives optional = true and type {"kind":"text"}.
            entry["type"] = describe<typename Member::value_type>(contract, direction);
          } else {
            entry["type"] = describe<Member>(contract, direction);
          }
          fields.push_back(std::move(entry));
        };
        (one(f), ...);
      },
      R::json_fields());
  contract.records[name]["fields"] = std::move(fields);
}

// Answers a description of T, recursing through optionals and lists; a std::vector<std::string>
// gives {"kind":"list","of":{"kind":"text"}}. Enumerations and records are answered by name alone,
// and their contents go into the contract.
template <class T>
Output describe(Contract& contract, Direction direction) {
  if constexpr (std::is_same_v<T, std::string>) {
    return Output{{"kind", "text"}};
  } else if constexpr (std::is_same_v<T, bool>) {
    return Output{{"kind", "boolean"}};
  } else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::uint32_t>) {
    // Both widths give the same kind, so the contract does not tell a 32-bit field from a 64-bit
    // one.
    return Output{{"kind", "unsigned"}};
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return Output{{"kind", "signed"}};
  } else if constexpr (std::is_same_v<T, std::monostate>) {
    return Output{{"kind", "null"}};
  } else if constexpr (json::kIsOptional<T>) {
    // Serves optionals that are not directly a record's field, such as a parameter, a result or a
    // list's element; add_record unwraps its own.
    return Output{{"kind", "optional"}, {"of", describe<typename T::value_type>(contract, direction)}};
  } else if constexpr (json::IsVector<T>::value) {
    return Output{{"kind", "list"}, {"of", describe<typename T::value_type>(contract, direction)}};
  } else if constexpr (std::is_same_v<T, json::TextMap>) {
    return Output{{"kind", "textMap"}};
  } else if constexpr (json::Enumeration<T>) {
    const std::string name = type_name<T>();
    Output texts = Output::array();
    for (auto text : enum_names(T{})) texts.push_back(std::string(text));
    // A repeated visit writes the same list again, so no check for an existing entry is needed.
    contract.enumerations[name] = std::move(texts);
    return Output{{"kind", "enumeration"}, {"name", name}};
  } else if constexpr (json::Record<T>) {
    add_record<T>(contract, direction);
    return Output{{"kind", "record"}, {"name", type_name<T>()}};
  } else {
    // The condition depends on T, so it fails only when a type matching no branch above is
    // instantiated.
    static_assert(sizeof(T) == 0, "a value kind the contract cannot describe");
  }
}

// Joins two views of a command: key and kind come from its runtime signature, the detailed type
// from the C++ parameter tuple. They are matched by position alone.
template <class Cmd>
Output describe_command(Contract& contract, const CommandSignature& signature) {
  Output params = Output::array();
  std::size_t index = 0;
  std::apply(
      [&](const auto&... param) {
        [[maybe_unused]] auto one = [&](const auto& p) {
          using T = typename std::remove_cvref_t<decltype(p)>::type;
          // The comma fold runs left to right, so the first tuple element takes entry 0, the next
          // entry 1. at() checks the bound should the signature be shorter than the tuple.
          const ParamSignature& sig = signature.params.at(index++);
          params.push_back(Output{{"key", std::string(sig.key)},
                                  {"kind", std::string(kind_name(sig.kind))},
                                  {"type", describe<T>(contract, Direction::kRead)}});
        };
        (one(param), ...);
      },
      Cmd::params());
  return Output{{"name", std::string(signature.name)},
                {"takesState", signature.takes_state},
                {"params", std::move(params)},
                {"result", describe<typename Cmd::Result>(contract, Direction::kWritten)}};
}

template <class... Cmds>
Output describe_all(CommandList<Cmds...>) {
  Contract contract;
  const auto signatures = CommandTable::signatures();
  Output commands = Output::array();
  // The Nth type in the list takes the Nth signature, so CommandTable::signatures() must keep the
  // order of the CommandList.
  std::size_t index = 0;
  ((commands.push_back(describe_command<Cmds>(contract, signatures[index++]))), ...);
  return Output{{"commands", std::move(commands)},
                {"records", std::move(contract.records)},
                {"enumerations", std::move(contract.enumerations)}};
}

}  // namespace
}  // namespace spokewright

namespace {

constexpr std::string_view kUsage = "usage: command-contract OUTPUT.json\n";

constexpr std::string_view kHelp =
    "Writes every command's name and arguments, and every record and enumeration\n"
    "the commands read or answer, as JSON to OUTPUT.json. The page's tests hold\n"
    "web/src/api/commands.ts and types.ts against it.\n";

// A command line it cannot take: what is wrong, then the usage line.
int usage_error(std::string_view message) {
  std::fputs(fmt::format("command-contract: {}\n{}", message, kUsage).c_str(), stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Stays empty unless there is exactly one argument, so help is answered only when asked for
  // alone.
  const std::string_view argument = argc == 2 ? argv[1] : "";
  if (argument == "-h" || argument == "--help") {
    std::fputs(fmt::format("{}{}", kUsage, kHelp).c_str(), stdout);
    return 0;
  }
  // An option it does not know is refused, not taken as the name of the file to write.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Help flags pass here so that, beside another argument, they fall to the count check: "a.json
    // --help" is an unexpected argument. "a.json b.json -x" reports -x, since this loop runs
    // before the counts are checked.
    if (arg.starts_with('-') && arg != "-h" && arg != "--help")
      return usage_error(fmt::format("unknown option: {}", arg));
  }
  if (argc == 1) return usage_error("no OUTPUT.json given");
  if (argc > 2) return usage_error(fmt::format("unexpected argument: {}", argv[2]));
  // The whole text is made before the file is opened, so an exception while describing leaves an
  // existing file as it was.
  const std::string text = spokewright::describe_all(spokewright::AllCommands{}).dump(2) + "\n";
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes what is still buffered, so the check below also catches a late write error,
  // such as a full disk, as well as a failed open.
  out.close();
  if (!out) {
    std::fputs(fmt::format("command-contract: could not write {}\n", argv[1]).c_str(), stderr);
    return 1;
  }
  return 0;
}
