#pragma once
// Number texts as the editor shows and reads them. The append forms write into a caller's buffer so hot
// loops (searches, scans, exports) format a cell without allocating once the buffer has grown.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace spokewright {

// Decimal digits with a leading "-" when negative.
void append_integer_text(std::string& out, std::int64_t value);

// The shortest decimal that reads back as the same float, in positional notation without an exponent:
// 1 (not 1.0), 0.1, 1e20 as "1" and twenty zeros, -0 as "-0"; "NaN" (no sign), "inf", "-inf".
void append_float_text(std::string& out, float value);

// The debug form used inside bracketed list texts: shortest round-trip digits with at least one digit
// after the point (1.0, 0.5, 0.0, -0.0), and exponent form (1e16, 1.5e-7) when the magnitude is at
// least 1e16 or below 0.0001; "NaN", "inf", "-inf".
void append_float_debug_text(std::string& out, float value);

// The integer syntax: an optional "+" or "-", then one or more ASCII digits, nothing else (no trimming).
// None when the syntax does not hold or the value is outside the signed 64-bit range.
std::optional<std::int64_t> parse_integer_syntax(std::string_view text);

// The value whose append_integer_text is exactly TEXT; none for any other text ("042", "-0", "+1",
// " 1"), so that a match by value is a match by text.
std::optional<std::int64_t> parse_canonical_integer(std::string_view text);

// The float syntax: an optional sign, then "inf", "infinity" or "nan" in any letter case, or a decimal
// number (digits with at most one ".", at least one digit, an optional exponent "e"/"E", sign, digits).
// No trimming. Rounds to the nearest float, ties to even; beyond the largest finite float gives an
// infinity and below the smallest subnormal gives zero (both with the text's sign). None on bad syntax.
std::optional<float> parse_float_syntax(std::string_view text);

}  // namespace spokewright
