#pragma once
// Two case folds, because callers need different ones: searches lower-case with the full Unicode mapping,
// while name rules, equality filters and several checks fold only the ASCII letters A-Z.
#include <string>
#include <string_view>

namespace spokewright {

// Full Unicode lower case (context-sensitive, e.g. a final sigma; "İ" becomes "i" + U+0307).
// The one rule for ill-formed UTF-8: its bytes are copied through unchanged, never replaced, and the
// characters around them are still lowered; a caller that needs valid UTF-8 applies `lossy_utf8`
// (text/utf8.hpp) first. ASCII-only texts take a fast path.
std::string unicode_lower(std::string_view text);
// Appends the full lower case of the text to `out`; allocates only when `out` must grow.
void append_unicode_lower(std::string& out, std::string_view text);

// Only A-Z and a-z change; every other byte, non-ASCII letters included, is left as it is.
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
std::string ascii_lowercase(std::string_view text);
void append_ascii_lower(std::string& out, std::string_view text);
std::string ascii_uppercase(std::string_view text);
// Equal after folding A-Z only.
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace spokewright
