#pragma once
// Reading a call's argument text into a JSON tree that remembers duplicate keys. nlohmann's own
// parser silently keeps the last of two equal keys; the command interface must refuse them, so the
// tree records, per object, the keys that were given more than once.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace spokewright::json {

using Input = nlohmann::json;

// Key under which an object lists its duplicated keys (an array of texts). A caller that sends this
// very key gets it listed as a duplicate, so it can never forge or hide the list.
inline constexpr std::string_view kDuplicatesKey = std::string_view("\0duplicates", 11);

// Deeper nesting than this is refused rather than built.
inline constexpr std::size_t kMaxNesting = 256;

// Parses TEXT as one JSON value (strict: nothing may follow it).
std::expected<Input, std::string> parse_input(std::string_view text);

// The keys given more than once in OBJECT (empty when none).
const Input* duplicated_keys(const Input& object);
bool is_duplicated(const Input& object, std::string_view key);

// Number of keys in OBJECT that came from the caller, the duplicate list excluded.
std::size_t own_key_count(const Input& object);

// A short description of a value for messages: `null`, `a string "x"`, `the number 2.5`, ...
std::string describe(const Input& value);

}  // namespace spokewright::json
