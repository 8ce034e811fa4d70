#pragma once
// Two case folds, because callers need different ones: searches lower-case with the full Unicode mapping,
// while name rules, equality filters and several checks fold only the ASCII letters A-Z.
#include <cstdint>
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

// Word-at-a-time folding, for the loops that lower or compare every text they read.
inline constexpr std::uint64_t kAsciiByteOnes = 0x0101010101010101;
inline constexpr std::uint64_t kAsciiHighBits = 0x80 * kAsciiByteOnes;
// Eight ASCII bytes (every high bit clear) with A-Z folded. A byte's high bit after adding 0x3f says
// "at least A", after adding 0x25 "past Z"; no addition carries into the next byte.
constexpr std::uint64_t fold_ascii_word(std::uint64_t word) {
  const std::uint64_t upper = (word + 0x3f * kAsciiByteOnes) & ~(word + 0x25 * kAsciiByteOnes) & kAsciiHighBits;
  return word | upper >> 2;
}
// TEXT with A-Z folded into TO (as many bytes), eight bytes at a time; false, with TO left
// unspecified, where TEXT holds a non-ASCII byte.
bool fold_ascii_text(char* to, std::string_view text);

}  // namespace spokewright
