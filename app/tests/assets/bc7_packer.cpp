/*
 * Turns the fields of one BC7 block into its 16 bytes and, separately, into the 16 pixels those
 * bytes stand for. Both paths start from the layout row of the block's mode and use the same
 * subset masks. The packing path sends the fields through a bit writer in storage order, which
 * throws on a value too wide for its field or a total other than 128 bits. The pixel path works on
 * the fields alone and never reads packed bytes, so a decoder's output can be held against it.
 */
#include "bc7_packer.hpp"

#include <stdexcept>
#include <utility>

namespace spokewright::testing {
namespace {

// Bit p of a mask: pixel p lies in subset 1.
constexpr std::uint16_t kTwoSubsetMasks[64] = {
    0xCCCC, 0x8888, 0xEEEE, 0xECC8, 0xC880, 0xFEEC, 0xFEC8, 0xEC80, 0xC800, 0xFFEC, 0xFE80, 0xE800, 0xFFE8,
    0xFF00, 0xFFF0, 0xF000, 0xF710, 0x008E, 0x7100, 0x08CE, 0x008C, 0x7310, 0x3100, 0x8CCE, 0x088C, 0x3110,
    0x6666, 0x366C, 0x17E8, 0x0FF0, 0x718E, 0x399C, 0xAAAA, 0xF0F0, 0x5A5A, 0x33CC, 0x3C3C, 0x55AA, 0x9696,
    0xA55A, 0x73CE, 0x13C8, 0x324C, 0x3BDC, 0x6996, 0xC33C, 0x9966, 0x0660, 0x0272, 0x04E4, 0x4E40, 0x2720,
    0xC936, 0x936C, 0x39C6, 0x639C, 0x9336, 0x9CC6, 0x817E, 0xE718, 0xCCF0, 0x0FCC, 0x7744, 0xEE22};

// Bits 2p and 2p+1: the subset of pixel p.
constexpr std::uint32_t kThreeSubsetMasks[64] = {
    0xAA685050, 0x6A5A5040, 0x5A5A4200, 0x5450A0A8, 0xA5A50000, 0xA0A05050, 0x5555A0A0, 0x5A5A5050,
    0xAA550000, 0xAA555500, 0xAAAA5500, 0x90909090, 0x94949494, 0xA4A4A4A4, 0xA9A59450, 0x2A0A4250,
    0xA5945040, 0x0A425054, 0xA5A5A500, 0x55A0A0A0, 0xA8A85454, 0x6A6A4040, 0xA4A45000, 0x1A1A0500,
    0x0050A4A4, 0xAAA59090, 0x14696914, 0x69691400, 0xA08585A0, 0xAA821414, 0x50A4A450, 0x6A5A0200,
    0xA9A58000, 0x5090A0A8, 0xA8A09050, 0x24242424, 0x00AA5500, 0x24924924, 0x24499224, 0x50A50A50,
    0x500AA550, 0xAAAA4444, 0x66660000, 0xA5A0A5A0, 0x50A050A0, 0x69286928, 0x44AAAA44, 0x66666600,
    0xAA444444, 0x54A854A8, 0x95809580, 0x96969600, 0xA85454A8, 0x80959580, 0xAA141414, 0x96960000,
    0xAAAA1414, 0xA05050A0, 0xA0A5A5A0, 0x96000000, 0x40804080, 0xA9A8A9A8, 0xAAAAAA44, 0x2A4A5254};

// clang-format off
constexpr unsigned kTwoSubsetAnchor[64] = {
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
    15,  2,  8,  2,  2,  8,  8, 15,  2,  8,  2,  2,  8,  8,  2,  2,
    15, 15,  6,  8,  2,  8, 15, 15,  2,  8,  2,  2,  2, 15, 15,  6,
     6,  2,  6,  8, 15, 15,  2,  2, 15, 15, 15, 15, 15,  2,  2, 15,
};
// clang-format on
// clang-format off
constexpr unsigned kThreeSubsetAnchor1[64] = {
     3,  3, 15, 15,  8,  3, 15, 15,  8,  8,  6,  6,  6,  5,  3,  3,
     3,  3,  8, 15,  3,  3,  6, 10,  5,  8,  8,  6,  8,  5, 15, 15,
     8, 15,  3,  5,  6, 10,  8, 15, 15,  3, 15,  5, 15, 15, 15, 15,
     3, 15,  5,  5,  5,  8,  5, 10,  5, 10,  8, 13, 15, 12,  3,  3,
};
// clang-format on
// clang-format off
constexpr unsigned kThreeSubsetAnchor2[64] = {
    15,  8,  8,  3, 15, 15,  3,  8, 15, 15, 15, 15, 15, 15, 15,  8,
    15,  8, 15,  3, 15,  8, 15,  8,  3, 15,  6, 10, 15, 15, 10,  8,
    15,  3, 15, 10, 10,  8,  9, 10,  6, 15,  8, 15,  3,  6,  6,  8,
    15,  3, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,  3, 15, 15,  8,
};
// clang-format on

constexpr unsigned kWeights2[4] = {0, 21, 43, 64};
// Weights are 64ths of the second endpoint, and the first endpoint gets the rest: index 1 mixes 55
// parts of the first with 9 of the second.
constexpr unsigned kWeights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
constexpr unsigned kWeights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

// INDEX must fit in INDEX_BITS, since the tables are read unchecked. Any width other than 2 or 3
// uses the 4-bit table.
unsigned weight(unsigned index_bits, unsigned index) {
  switch (index_bits) {
    case 2:
      return kWeights2[index];
    case 3:
      return kWeights3[index];
    default:
      return kWeights4[index];
  }
}

// The 16 bytes as bits 0..127, bit k in byte k / 8 at bit k % 8; fields go in from bit 0 upwards,
// each least significant bit first.
class BitWriter {
 public:
  void put(unsigned value, unsigned width) {
    // With width 0 only the value 0 passes, so a field the mode does not store has to be left at
    // zero. The test for 32 avoids a shift by the full width of the type, which is undefined.
    if (width < 32 && (value >> width) != 0) throw std::invalid_argument("BC7 field wider than its bits");
    for (unsigned i = 0; i < width; ++i, ++position_) {
      if (position_ >= 128) throw std::invalid_argument("BC7 fields overflow the block");
      // Only 1 bits are written, which relies on the bytes starting at zero. Position 10 lands in
      // byte 1 at bit 2.
      if ((value >> i) & 1) bytes_[position_ / 8] |= static_cast<std::uint8_t>(1u << (position_ % 8));
    }
  }
  std::array<std::uint8_t, 16> finish() const {
    // Each mode's fields add up to exactly 128 bits, so a wrong width in the layout table shows
    // here. Mode 6 has 7 mode bits, 56 endpoint bits, 2 p-bits and 63 index bits.
    if (position_ != 128) throw std::invalid_argument("BC7 fields do not fill the block");
    return bytes_;
  }

 private:
  std::array<std::uint8_t, 16> bytes_{};
  unsigned position_ = 0;
};

// Widens an N-bit value to 8 bits by repeating its bit pattern from the top.
unsigned widen(unsigned value, unsigned bits) {
  unsigned out = 0;
  // The 5-bit value 10110 becomes 10110101, that is 22 becomes 181. Zero stays 0 and all ones
  // become 255, so both ends of the range are reached.
  for (unsigned k = 0; k < 8; ++k) {
    const unsigned source_bit = bits - 1 - (k % bits);  // k counts from the top of the output
    out |= ((value >> source_bit) & 1) << (7 - k);
  }
  return out;
}

}  // namespace

// The row number is the mode, and a mode above 7 throws before the table is read.
Bc7Layout bc7_layout(unsigned mode) {
  // clang-format off
  static constexpr Bc7Layout kLayouts[8] = {
      // subsets, partition, rotation, selection, colour, alpha, p-bit per end, per subset, indices, indices 2
      {3, 4, 0, 0, 4, 0, true,  false, 3, 0},
      {2, 6, 0, 0, 6, 0, false, true,  3, 0},
      {3, 6, 0, 0, 5, 0, false, false, 2, 0},
      {2, 6, 0, 0, 7, 0, true,  false, 2, 0},
      {1, 0, 2, 1, 5, 6, false, false, 2, 3},
      {1, 0, 2, 0, 7, 8, false, false, 2, 2},
      {1, 0, 0, 0, 7, 7, true,  false, 4, 0},
      {2, 6, 0, 0, 5, 5, true,  false, 2, 0},
  };
  // clang-format on
  if (mode >= 8) throw std::invalid_argument("no such BC7 mode");
  return kLayouts[mode];
}

// PARTITION must be below 64. Two-subset partition 13 has the mask 0xFF00, so pixels 8 to 15 lie
// in subset 1. With one subset the partition is ignored.
unsigned bc7_subset_of(unsigned subsets, unsigned partition, unsigned pixel) {
  if (subsets == 2) return (kTwoSubsetMasks[partition] >> pixel) & 1;
  if (subsets == 3) return (kThreeSubsetMasks[partition] >> (2 * pixel)) & 3;
  return 0;
}

// An anchor's top index bit is always 0 and is not stored, which is why callers take one bit off
// its width. Each subset has one anchor: pixel 0 for subset 0 and a table entry for each further
// subset.
bool bc7_is_anchor(unsigned subsets, unsigned partition, unsigned pixel) {
  if (pixel == 0) return true;
  if (subsets == 2) return pixel == kTwoSubsetAnchor[partition];
  if (subsets == 3) return pixel == kThreeSubsetAnchor1[partition] || pixel == kThreeSubsetAnchor2[partition];
  return false;
}

std::array<std::uint8_t, 16> pack_bc7(const Bc7Fields& f) {
  const Bc7Layout l = bc7_layout(f.mode);
  BitWriter out;
  out.put(1u << f.mode, f.mode + 1);  // the mode: that many 0 bits, then a 1
  out.put(f.partition, l.partition_bits);
  out.put(f.rotation, l.rotation_bits);
  out.put(f.index_selection, l.selection_bits);
  // Without stored alpha the fourth endpoint value is skipped, whatever it holds.
  const unsigned channels = l.alpha_bits != 0 ? 4 : 3;
  // The channel is the outermost loop: the reds of all subsets and ends come first, then the
  // greens, the blues and any alphas.
  for (unsigned c = 0; c < channels; ++c)
    for (unsigned s = 0; s < l.subsets; ++s)
      for (unsigned e = 0; e < 2; ++e) out.put(f.endpoints[s][e][c], c == 3 ? l.alpha_bits : l.colour_bits);
  // The p-bits follow all endpoints. A mode with one per subset writes only the first of the pair,
  // and a mode with none writes nothing.
  for (unsigned s = 0; s < l.subsets; ++s) {
    if (l.pbit_per_endpoint) {
      out.put(f.pbits[s][0], 1);
      out.put(f.pbits[s][1], 1);
    } else if (l.pbit_per_subset) {
      out.put(f.pbits[s][0], 1);
    }
  }
  // An anchor index with its top bit set does not fit the shortened field and throws: in a 4-bit
  // set an anchor can be at most 7.
  for (unsigned p = 0; p < 16; ++p)
    out.put(f.indices[p], l.index_bits - (bc7_is_anchor(l.subsets, f.partition, p) ? 1 : 0));
  // Modes with a second set have a single subset, so pixel 0 is its only anchor. In mode 4 the
  // sets take 31 and 47 bits.
  if (l.index_bits2 != 0) {
    for (unsigned p = 0; p < 16; ++p) out.put(f.indices2[p], l.index_bits2 - (p == 0 ? 1 : 0));
  }
  return out.finish();
}

std::array<std::uint32_t, 16> bc7_pixels(const Bc7Fields& f) {
  const Bc7Layout l = bc7_layout(f.mode);
  const bool has_pbit = l.pbit_per_endpoint || l.pbit_per_subset;
  std::array<std::uint32_t, 16> pixels{};
  for (unsigned p = 0; p < 16; ++p) {
    const unsigned s = bc7_subset_of(l.subsets, f.partition, p);
    // Mode 4 with index selection 1 takes colour from the 3-bit set and alpha from the 2-bit one.
    unsigned colour_index = f.indices[p], colour_bits = l.index_bits;
    // With one index set, alpha follows the colour index.
    unsigned alpha_index = colour_index, alpha_bits = colour_bits;
    if (l.index_bits2 != 0) {
      alpha_index = f.indices2[p];
      alpha_bits = l.index_bits2;
      // Each width has to move with its index, or the weight would come from the wrong table.
      if (f.index_selection == 1) {
        std::swap(colour_index, alpha_index);
        std::swap(colour_bits, alpha_bits);
      }
    }
    unsigned value[4];
    for (unsigned c = 0; c < 4; ++c) {
      unsigned end[2];
      for (unsigned e = 0; e < 2; ++e) {
        if (c == 3 && l.alpha_bits == 0) {
          // Equal ends interpolate to 255 whatever the weight.
          end[e] = 255;
          continue;
        }
        unsigned raw = f.endpoints[s][e][c];
        unsigned bits = c == 3 ? l.alpha_bits : l.colour_bits;
        // The p-bit goes in below the stored bits, for alpha too, and the value is widened from
        // one bit more: 10110 with p-bit 1 becomes 101101, then 10110110.
        if (has_pbit) {
          raw = raw << 1 | f.pbits[s][l.pbit_per_subset ? 0 : e];
          ++bits;
        }
        end[e] = widen(raw, bits);
      }
      const unsigned w = c == 3 ? weight(alpha_bits, alpha_index) : weight(colour_bits, colour_index);
      // Adding 32 rounds to nearest before the division by 64: ends 0 and 255 at weight 21 give
      // 5387 >> 6 = 84.
      value[c] = ((64 - w) * end[0] + w * end[1] + 32) >> 6;
    }
    // Rotation 1, 2, 3 trades alpha with red, green, blue.
    if (f.rotation != 0) std::swap(value[3], value[f.rotation - 1]);
    // The rotation swap has to come first, because it acts on interpolated values and not on
    // endpoints.
    pixels[p] = value[3] << 24 | value[0] << 16 | value[1] << 8 | value[2];
  }
  return pixels;
}

}  // namespace spokewright::testing
