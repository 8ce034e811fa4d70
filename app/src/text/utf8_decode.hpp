#pragma once
// Internal: one step of strict UTF-8 decoding, shared by the text helpers.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace spokewright::detail {

struct Utf8Step {
  char32_t code_point;  // meaningful only when `valid`
  // Bytes consumed. For an ill-formed sequence: its longest prefix that could still begin a valid one
  // (at least 1), so each broken sequence is one step and callers always make progress.
  std::size_t length;
  bool valid;
};

// Decodes the sequence that starts at `pos` (pos < text.size()).
inline Utf8Step decode_utf8_at(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t b0 = byte(pos);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t length;
  char32_t cp;
  std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) low = 0xA0;   // overlong
    if (b0 == 0xED) high = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) low = 0x90;   // overlong
    if (b0 == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return {0, 1, false};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (pos + i >= text.size()) return {0, i, false};  // truncated
    const std::uint8_t b = byte(pos + i);
    const std::uint8_t lo = i == 1 ? low : 0x80;
    const std::uint8_t hi = i == 1 ? high : 0xBF;
    if (b < lo || b > hi) return {0, i, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, length, true};
}

// Decodes the sequence that ends just before `end` (end > 0); ill-formed tails count as one invalid byte.
inline Utf8Step decode_utf8_before(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  // A sequence is at most 4 bytes: walk back over at most 3 continuation bytes.
  while (start > 0 && end - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
  const Utf8Step step = decode_utf8_at(text, start);
  if (step.valid && start + step.length == end) return step;
  return {0, 1, false};
}

}  // namespace spokewright::detail
