#pragma once
// Debug records of the decoder and the description texts of its failures. Nothing is formatted unless
// debug records are switched on (spdlog's default logger at debug level), so a failing fuzz input or
// a bad PAK block costs no formatting in normal use.
#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <string_view>
#include <utility>

#include "error.hpp"

namespace oodle {

namespace detail {
bool debug_enabled() noexcept;
void write_debug(std::string_view text) noexcept;
}  // namespace detail

template <typename... Args>
void debug_record(fmt::format_string<Args...> format, Args&&... args) noexcept {
  if (!detail::debug_enabled()) return;
  try {
    detail::write_debug(fmt::format(format, std::forward<Args>(args)...));
  } catch (...) {
    // A record that cannot be formatted is dropped; diagnostics never change a decode.
  }
}

inline std::unexpected<OodleDecodeError> fail() noexcept { return std::unexpected(OodleDecodeError{}); }

// Fails, leaving the description text in the debug records.
template <typename... Args>
std::unexpected<OodleDecodeError> fail(fmt::format_string<Args...> format, Args&&... args) noexcept {
  debug_record(format, std::forward<Args>(args)...);
  return fail();
}

// Checks of two numbers with the decoder's standard description texts ("Expected a <= b", ...).
inline Result<void> expect_le(std::uint64_t a, std::uint64_t b) noexcept {
  if (a <= b) return {};
  return fail("Expected {} <= {}", a, b);
}
inline Result<void> expect_lt(std::uint64_t a, std::uint64_t b) noexcept {
  if (a < b) return {};
  return fail("Expected {} < {}", a, b);
}
inline Result<void> expect_eq(std::uint64_t a, std::uint64_t b) noexcept {
  if (a == b) return {};
  return fail("Expected {} == {}", a, b);
}
inline Result<void> expect_ne(std::uint64_t a, std::uint64_t b) noexcept {
  if (a != b) return {};
  return fail("Expected {} != {}", a, b);
}

}  // namespace oodle
