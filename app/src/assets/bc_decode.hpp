#pragma once
// Decoders of the block-compressed texture formats BC1–BC5 and BC7, unsigned (UNORM) forms only.
//
// Each format stores 4×4 pixel blocks row by row, left to right; a texture whose width or height is
// not a multiple of 4 still stores whole edge blocks, and their pixels outside the texture are
// dropped. Pixels come out row by row from the top, each a 32-bit value with alpha in bits 24–31,
// red in 16–23, green in 8–15 and blue in 0–7. BC4 puts its one channel into red (green and blue
// 0, alpha 255); BC5 puts its first channel into red and its second into green (blue 0, alpha 255).
//
// Rounding, the same wherever the interpolation occurs:
//  - Colour endpoints (BC1, and the colour half of BC2 and BC3) widen 5-bit red and blue as
//    (v << 3) | (v >> 2) and 6-bit green as (v << 2) | (v >> 4). The in-between colours are taken
//    from the widened 8-bit values, each channel alone, rounded to nearest:
//      thirds  (2·c0 + c1 + 1) / 3  and  (c0 + 2·c1 + 1) / 3,
//      half    (c0 + c1 + 1) / 2  (an exact half rounds up).
//    BC1 uses the 4-colour mode when c0 > c1 (as 16-bit numbers), else the 3-colour mode: c0, c1,
//    the half, and transparent black (0,0,0,0). The colour half of BC2 and BC3 always uses the
//    4-colour mode; its alpha comes from the alpha half.
//  - BC2 alpha widens each 4-bit value exactly: v · 17.
//  - The interpolated channel (BC3 alpha, BC4, BC5) with endpoints a = code 0 and b = code 1, and
//    i = code − 1, rounded to nearest:
//      a > b   8-value mode: codes 2–7 are ((7 − i)·a + i·b + 3) / 7;
//      a ≤ b   6-value mode: codes 2–5 are ((5 − i)·a + i·b + 2) / 5; code 6 is 0 and code 7 is 255.
//  - BC7 widens each endpoint (after its p-bit) to 8 bits by repeating its top bits, and mixes
//    exactly: ((64 − w)·e0 + w·e1 + 32) >> 6 with the format's weights w. A block whose first byte
//    is 0 names no mode and decodes to 0,0,0,0 pixels.
// Decoders that truncate instead (libsquish, for instance) differ by at most 1 per channel.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace spokewright {

// 8 bytes per block: BC1, BC4. 16 bytes per block: BC2, BC3, BC5, BC7.
enum class BcKind { kBc1, kBc2, kBc3, kBc4, kBc5, kBc7 };

// WIDTH × HEIGHT pixels from the blocks at the start of PAYLOAD; bytes after the last block needed are
// ignored. A payload shorter than its blocks gives a message and nothing is read past its end.
std::expected<std::vector<std::uint32_t>, std::string> decode_bc(BcKind kind, std::uint32_t width, std::uint32_t height,
                                                                 std::span<const std::uint8_t> payload);

}  // namespace spokewright
