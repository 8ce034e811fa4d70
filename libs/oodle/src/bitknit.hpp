#pragma once
// BitKnit: an LZ77 codec with delta-coded literals, eight recent distances in a move-to-front order,
// and adaptive frequency models under two interleaved 32-bit coder states that refill 16 bits at a
// time. The block stream keeps one BitknitState per call and rebuilds it on a restart.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "codec.hpp"
#include "error.hpp"

namespace oodle {

// An adaptive model of N symbols whose search starts at a lookup entry of 1 << K values.
template <unsigned N, unsigned K>
struct BitknitFrequencyModel {
  static constexpr unsigned kSymbols = N;
  static constexpr unsigned kShift = K;
  static constexpr unsigned kLookupSize = 1u << (15 - K);
  // The frequencies of one adaptation period sum to 0x8001.
  static constexpr unsigned kBonus = 0x8001 - N - 1024 * 31;

  std::array<std::uint16_t, N + 1> a;  // cumulative bounds, a[0] = 0, a[N] = 0x8000
  std::array<std::uint16_t, N> freq;
  std::array<std::uint16_t, kLookupSize> lookup;
  std::uint16_t counter;
};

using BitknitLiteralModel = BitknitFrequencyModel<300, 6>;
using BitknitDistanceLowModel = BitknitFrequencyModel<40, 9>;
using BitknitDistanceBitsModel = BitknitFrequencyModel<21, 9>;

struct BitknitState {
  std::array<std::uint32_t, 8> recent;      // recent distances, in slots
  BitknitLiteralModel literals[4];          // by output position mod 4
  BitknitDistanceLowModel distance_low[4];  // by output position mod 4
  BitknitDistanceBitsModel distance_bits;
  std::uint32_t last_distance;
  std::uint32_t recent_order;  // place i (bits 3i..3i+2) names a slot of `recent`
};

BitknitState new_bitknit_state();

// Decodes output bytes [start, end) of OUTPUT (the whole output of the call; matches and delta
// literals may read any earlier byte) from COMPRESSED, exactly one quantum's bytes. Answers the
// number of bytes consumed.
Result<std::size_t> decode_bitknit(std::span<const std::uint8_t> compressed, std::span<std::uint8_t> output,
                                   std::size_t start, std::size_t end, BitknitState& state);

// The codec seam's form of the two functions above.
struct BitknitModel : ModelState {
  BitknitModel();  // the state of new_bitknit_state(), copied from one built once
  BitknitState state;
};
std::unique_ptr<ModelState> new_bitknit_model();
Result<std::size_t> decode_bitknit_quantum(std::span<const std::uint8_t> compressed, std::span<std::uint8_t> output,
                                           std::size_t start, std::size_t end, ModelState& state);

}  // namespace oodle
