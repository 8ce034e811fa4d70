#pragma once
// One description per record drives both reading and writing: a record lists its fields once, as
// (key, member) pairs in declaration order, and these templates do the rest.
//
//   struct TableSortInput {
//     std::uint64_t column_index = 0;
//     SortDirection direction{};
//     static auto json_fields() {
//       using S = TableSortInput;
//       return std::tuple{field("columnIndex", &S::column_index), field("direction", &S::direction)};
//     }
//   };
//
// Enumerations name their JSON texts, in variant order (values 0, 1, ...), through a function
// found by argument-dependent lookup:
//   constexpr std::array<std::string_view, 2> enum_names(SortDirection) { return {"ascending", "descending"}; }
//
// Reading rules: texts only from strings; unsigned integers only from integer literals that fit;
// an optional value is absent when its key is missing or null; a record is an object (unknown keys
// ignored, a repeated known key refused) or an array holding one element per field in declaration
// order, which may stop before trailing fields that the object form may leave out; an enumeration is
// its text or an object whose only key is its text; a field marked .path() names a file or folder and
// refuses a text holding a NUL (check_path).
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/json_input.hpp"

namespace spokewright::json {

using Output = nlohmann::ordered_json;

// A record field: its JSON key, the member it fills, and what a missing key means when the member
// is neither optional nor refused (e.g. a filter mode that defaults to "all").
template <class C, class M>
struct Field {
  std::string_view key;
  M C::*member;
  std::optional<M> when_missing{};
  bool names_path = false;

  Field missing_is(M value) const {
    Field f = *this;
    f.when_missing = std::move(value);
    return f;
  }
  // The text (or each text) names a file or folder: see check_path.
  Field path() const requires(std::is_same_v<M, std::string> || std::is_same_v<M, std::optional<std::string>> ||
                              std::is_same_v<M, std::vector<std::string>>) {
    Field f = *this;
    f.names_path = true;
    return f;
  }
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view key, M C::*member) {
  return Field<C, M>{key, member, std::nullopt};
}

template <class T>
concept Record = requires {
  T::json_fields();
};

template <class T>
concept Enumeration = std::is_enum_v<T> && requires(T v) {
  enum_names(v);
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
inline constexpr bool kIsOptional = IsOptional<T>::value;

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

using TextMap = std::map<std::string, std::string>;

template <class T>
std::expected<T, std::string> read(const Input& value);
template <class T>
Output write(const T& value);

// A text that names a file or folder may hold no NUL: the system ends a name at the first one, so
// "x.txt\0.png" would pass a check of its extension and then open x.txt. Applies to a text, an
// optional text and each text of a list.
template <class T>
std::expected<void, std::string> check_path(const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (value.find('\0') != std::string::npos) return std::unexpected(std::string("the path contains a NUL character"));
    return {};
  } else if constexpr (kIsOptional<T>) {
    if (!value) return {};
    return check_path(*value);
  } else if constexpr (IsVector<T>::value) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto checked = check_path(value[i]); !checked)
        return std::unexpected(fmt::format("element {}: {}", i, checked.error()));
    }
    return {};
  } else {
    static_assert(sizeof(T) == 0, "only texts name paths");
  }
}

namespace detail {

inline std::string expected_but(std::string_view what, const Input& value) {
  return fmt::format("expected {}, found {}", what, describe(value));
}

template <class T>
std::expected<T, std::string> read_unsigned(const Input& value, std::string_view what) {
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v <= std::numeric_limits<T>::max()) return static_cast<T>(v);
    return std::unexpected(fmt::format("expected {}, found the integer {} which is too large", what, v));
  }
  if (value.is_number_integer()) {
    return std::unexpected(fmt::format("expected {}, found the negative integer {}", what, value.get<std::int64_t>()));
  }
  if (value.is_number_float()) {
    // Fractions, exponents and integers beyond 64 bits all arrive here.
    return std::unexpected(
        fmt::format("expected {}, found {} (not an integer literal that fits)", what, describe(value)));
  }
  return std::unexpected(expected_but(what, value));
}

template <class E>
std::string enum_choices() {
  std::string out;
  for (auto name : enum_names(E{})) {
    if (!out.empty()) out += ", ";
    out += fmt::format("\"{}\"", name);
  }
  return out;
}

template <class E>
std::expected<E, std::string> enum_from_text(std::string_view text) {
  const auto names = enum_names(E{});
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return std::unexpected(fmt::format("unknown variant {}, expected one of {}",
                                     Input(std::string(text)).dump(-1, ' ', false, Input::error_handler_t::replace),
                                     enum_choices<E>()));
}

template <class C, class M>
std::expected<void, std::string> check_field_path(const Field<C, M>& f, const M& value) {
  if constexpr (std::is_same_v<M, std::string> || std::is_same_v<M, std::optional<std::string>> ||
                std::is_same_v<M, std::vector<std::string>>) {
    if (!f.names_path) return {};
    if (auto checked = check_path(value); !checked)
      return std::unexpected(fmt::format("field `{}`: {}", f.key, checked.error()));
  }
  return {};
}

// Whether a record may be given without this field: it is optional or has a value for a missing key.
template <class C, class M>
bool may_leave_out(const Field<C, M>& f) {
  return kIsOptional<M> || f.when_missing.has_value();
}

// A field that was not given: absent, its value for a missing key, or "missing field `{}`".
template <class C, class M>
std::expected<void, std::string> read_left_out_field(C& out, const Field<C, M>& f) {
  if constexpr (kIsOptional<M>) {
    out.*(f.member) = std::nullopt;
    return {};
  } else {
    if (f.when_missing) {
      out.*(f.member) = *f.when_missing;
      return {};
    }
    return std::unexpected(fmt::format("missing field `{}`", f.key));
  }
}

template <class C, class M>
std::expected<void, std::string> read_field_from_object(C& out, const Input& object, const Field<C, M>& f) {
  if (is_duplicated(object, f.key)) return std::unexpected(fmt::format("duplicate field `{}`", f.key));
  auto it = object.find(f.key);
  if (it == object.end()) return read_left_out_field(out, f);
  auto v = read<M>(*it);
  if (!v) return std::unexpected(fmt::format("field `{}`: {}", f.key, v.error()));
  if (auto checked = check_field_path(f, *v); !checked) return checked;
  out.*(f.member) = std::move(*v);
  return {};
}

template <class C, class M>
std::expected<void, std::string> read_field_from_element(C& out, const Input& element, const Field<C, M>& f) {
  auto v = read<M>(element);
  if (!v) return std::unexpected(fmt::format("field `{}`: {}", f.key, v.error()));
  if (auto checked = check_field_path(f, *v); !checked) return checked;
  out.*(f.member) = std::move(*v);
  return {};
}

template <Record R>
std::expected<R, std::string> read_record(const Input& value) {
  R out{};
  const auto fields = R::json_fields();
  constexpr std::size_t kCount = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
  std::string error;
  if (value.is_object()) {
    std::apply(
        [&](const auto&... f) {
          // Fields in declaration order; the first refusal stops the rest.
          (void)((error.empty() &&
                  [&] {
                    auto r = read_field_from_object(out, value, f);
                    if (!r) error = std::move(r.error());
                    return true;
                  }()) &&
                 ...);
        },
        fields);
  } else if (value.is_array()) {
    // The array may end before the trailing fields that the object form may leave out. A count out of
    // range names the nearer of the counts the record takes.
    std::size_t required = 0;
    std::size_t index = 0;
    std::apply([&](const auto&... f) { ((++index, required = may_leave_out(f) ? required : index), ...); }, fields);
    if (value.size() < required || value.size() > kCount) {
      return std::unexpected(fmt::format("expected an array of {} elements, found {}",
                                         value.size() < required ? required : kCount, value.size()));
    }
    index = 0;
    std::apply(
        [&](const auto&... f) {
          (void)((error.empty() &&
                  [&] {
                    auto r = index < value.size() ? read_field_from_element(out, value[index], f)
                                                  : read_left_out_field(out, f);
                    ++index;
                    if (!r) error = std::move(r.error());
                    return true;
                  }()) &&
                 ...);
        },
        fields);
  } else {
    return std::unexpected(expected_but("an object or an array", value));
  }
  if (!error.empty()) return std::unexpected(std::move(error));
  return out;
}

}  // namespace detail

template <class T>
std::expected<T, std::string> read(const Input& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) return std::unexpected(detail::expected_but("a string", value));
    return value.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) return std::unexpected(detail::expected_but("a boolean", value));
    return value.get<bool>();
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return detail::read_unsigned<std::uint64_t>(value, "an unsigned 64-bit integer");
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return detail::read_unsigned<std::uint32_t>(value, "an unsigned 32-bit integer");
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    constexpr std::string_view kWhat = "a signed 32-bit integer";
    if (value.is_number_unsigned()) {
      auto v = value.get<std::uint64_t>();
      if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        return static_cast<std::int32_t>(v);
      return std::unexpected(fmt::format("expected {}, found the integer {} which is too large", kWhat, v));
    }
    if (value.is_number_integer()) {
      auto v = value.get<std::int64_t>();
      if (v >= std::numeric_limits<std::int32_t>::min()) return static_cast<std::int32_t>(v);
      return std::unexpected(fmt::format("expected {}, found the integer {} which is too small", kWhat, v));
    }
    if (value.is_number_float()) {
      return std::unexpected(
          fmt::format("expected {}, found {} (not an integer literal that fits)", kWhat, describe(value)));
    }
    return std::unexpected(detail::expected_but(kWhat, value));
  } else if constexpr (kIsOptional<T>) {
    if (value.is_null()) return T{};
    auto inner = read<typename T::value_type>(value);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return T{std::move(*inner)};
  } else if constexpr (IsVector<T>::value) {
    if (!value.is_array()) return std::unexpected(detail::expected_but("an array", value));
    T out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
      auto element = read<typename T::value_type>(value[i]);
      if (!element) return std::unexpected(fmt::format("element {}: {}", i, element.error()));
      out.push_back(std::move(*element));
    }
    return out;
  } else if constexpr (std::is_same_v<T, TextMap>) {
    if (!value.is_object()) return std::unexpected(detail::expected_but("an object", value));
    if (const Input* dups = duplicated_keys(value); dups != nullptr && !dups->empty()) {
      return std::unexpected(
          fmt::format("duplicate key {}", (*dups)[0].dump(-1, ' ', false, Input::error_handler_t::replace)));
    }
    T out;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!it->is_string()) {
        return std::unexpected(fmt::format("key {}: {}",
                                           Input(it.key()).dump(-1, ' ', false, Input::error_handler_t::replace),
                                           detail::expected_but("a string", *it)));
      }
      out.emplace(it.key(), it->template get<std::string>());
    }
    return out;
  } else if constexpr (Enumeration<T>) {
    if (value.is_string()) return detail::enum_from_text<T>(value.get_ref<const std::string&>());
    if (value.is_object() && own_key_count(value) == 1 && duplicated_keys(value) == nullptr) {
      return detail::enum_from_text<T>(value.begin().key());
    }
    return std::unexpected(detail::expected_but(fmt::format("one of {}", detail::enum_choices<T>()), value));
  } else if constexpr (Record<T>) {
    return detail::read_record<T>(value);
  } else {
    static_assert(sizeof(T) == 0, "no JSON reading rule for this type");
  }
}

template <class T>
Output write(const T& value) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, std::uint64_t> ||
                std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::int32_t>) {
    return Output(value);
  } else if constexpr (std::is_same_v<T, std::monostate>) {
    return Output(nullptr);
  } else if constexpr (kIsOptional<T>) {
    return value ? write(*value) : Output(nullptr);
  } else if constexpr (IsVector<T>::value) {
    Output out = Output::array();
    for (const auto& element : value) out.push_back(write(element));
    return out;
  } else if constexpr (std::is_same_v<T, TextMap>) {
    Output out = Output::object();
    for (const auto& [k, v] : value) out[k] = v;
    return out;
  } else if constexpr (Enumeration<T>) {
    return Output(std::string(enum_names(T{})[static_cast<std::size_t>(value)]));
  } else if constexpr (Record<T>) {
    Output out = Output::object();
    std::apply([&](const auto&... f) { ((out[std::string(f.key)] = write(value.*(f.member))), ...); },
               T::json_fields());
    return out;
  } else {
    static_assert(sizeof(T) == 0, "no JSON writing rule for this type");
  }
}

}  // namespace spokewright::json
