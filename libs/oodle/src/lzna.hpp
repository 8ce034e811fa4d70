#pragma once
// LZNA: an LZ77 codec whose literals, match kinds, lengths and distances are all coded with adaptive
// models under a two-state arithmetic coder. The model adapts from quantum to quantum, so the block
// stream keeps one LznaState per call and rebuilds it when a block header asks for a restart.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "codec.hpp"
#include "error.hpp"

namespace oodle {

// Symbols 0..15: cumulative entries c[0..15], an implicit c[16] = 0x8000.
struct LznaNibbleModel {
  std::array<std::uint16_t, 16> c;
};

// Symbols 0..7: cumulative entries c[0..7], an implicit c[8] = 0x8000.
struct LznaEightModel {
  std::array<std::uint16_t, 8> c;
};

// One bit: the probability of a 0, out of 0x4000 (0x2000 for the literal flags).
struct LznaBitModel {
  std::uint16_t p;
};

struct LznaLiteralSet {
  LznaNibbleModel upper[16];     // by the match byte's upper nibble
  LznaNibbleModel lower[16];     // by the match byte's lower nibble, when the upper nibbles agree
  LznaNibbleModel mismatch[16];  // by the decoded upper nibble, when they differ
};

struct LznaNearDistance {
  LznaNibbleModel nibble;
  LznaBitModel second[16];
  LznaBitModel third[2][16];
};

struct LznaFarDistance {
  LznaNibbleModel low;
  LznaNibbleModel high;
  LznaBitModel second[31];
  LznaBitModel third[2][31];
};

struct LznaLowBits {
  LznaBitModel bit;
  LznaNibbleModel nibble[2];
};

struct LznaLengthModels {
  LznaNibbleModel first[4];  // by output position mod 4
  LznaNibbleModel second;
  LznaNibbleModel third;
};

struct LznaState {
  LznaLiteralSet literals[4];                // by output position mod 4
  LznaNibbleModel match_kind[96];            // LZ state * 8 + output position mod 8
  LznaBitModel literal_flag[96];             // same index; out of 0x2000
  LznaEightModel recent_short_length[4][4];  // recent slot, output position mod 4
  LznaBitModel short_match_flag[12][4];      // LZ state, output position mod 4
  LznaNearDistance near[2];                  // by the short-match flag
  LznaFarDistance far;
  LznaLowBits low_bits[2];      // [1] when the high part of the distance is 0
  LznaLengthModels lengths[2];  // [0] recent-match lengths, [1] far-match lengths
  LznaEightModel medium_length;
  std::array<std::uint32_t, 4> rep;  // recent distances, rep[0] the latest
};

LznaState new_lzna_state();

// Decodes output bytes [start, end) of OUTPUT (the whole output of the call; matches may read any
// earlier byte) from COMPRESSED, exactly one quantum's bytes. Answers the number of bytes consumed.
Result<std::size_t> decode_lzna(std::span<const std::uint8_t> compressed, std::span<std::uint8_t> output,
                                std::size_t start, std::size_t end, LznaState& state);

// The codec seam's form of the two functions above.
struct LznaModel : ModelState {
  LznaModel();  // the state of new_lzna_state(), copied from one built once
  LznaState state;
};
std::unique_ptr<ModelState> new_lzna_model();
Result<std::size_t> decode_lzna_quantum(std::span<const std::uint8_t> compressed, std::span<std::uint8_t> output,
                                        std::size_t start, std::size_t end, ModelState& state);

}  // namespace oodle
