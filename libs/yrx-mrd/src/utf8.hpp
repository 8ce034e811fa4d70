#pragma once
// Strict UTF-8 check (no overlong forms, no surrogates, nothing above U+10FFFF) with an ASCII fast path.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace yrx_mrd::detail {

// Nothing when BYTES are valid UTF-8, else a description of the first invalid sequence.
std::optional<std::string> utf8_fault(std::span<const std::uint8_t> bytes);

}  // namespace yrx_mrd::detail
