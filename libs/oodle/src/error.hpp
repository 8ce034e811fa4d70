#pragma once
// The decoder's one failure value. It carries nothing: the description of a failure goes to the debug
// records (diagnostics.hpp), and callers only learn that the block did not decode.
#include <expected>

namespace oodle {

struct OodleDecodeError {
  bool operator==(const OodleDecodeError&) const = default;
};

template <typename T>
using Result = std::expected<T, OodleDecodeError>;

}  // namespace oodle
