// Block decoders. Every block decodes into a 4×4 scratch tile that is then copied (cropped at the
// right and bottom edges) into the image; the payload size is checked once, before any block is read.
#include "assets/bc_decode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <utility>

#include "assets/bc7_tables.hpp"

namespace spokewright {
namespace {

using Tile = std::uint32_t[16];

std::uint16_t load_le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

std::uint32_t load_le32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

constexpr std::uint32_t argb(unsigned a, unsigned r, unsigned g, unsigned b) { return a << 24 | r << 16 | g << 8 | b; }

// --- BC1–BC3 colour half ---------------------------------------------------------------------

constexpr unsigned widen5(unsigned v) { return v << 3 | v >> 2; }
constexpr unsigned widen6(unsigned v) { return v << 2 | v >> 4; }

// The four colours of a colour block. OPAQUE is ORed into every colour but the 3-colour mode's
// transparent black; BC2 and BC3 pass 0 and take alpha from their alpha half.
template <bool kThreeColourMode>
void colour_palette(const std::uint8_t* block, std::uint32_t opaque, std::uint32_t palette[4]) {
  const unsigned c0 = load_le16(block);
  const unsigned c1 = load_le16(block + 2);
  const unsigned r0 = widen5(c0 >> 11), g0 = widen6((c0 >> 5) & 63), b0 = widen5(c0 & 31);
  const unsigned r1 = widen5(c1 >> 11), g1 = widen6((c1 >> 5) & 63), b1 = widen5(c1 & 31);
  palette[0] = opaque | argb(0, r0, g0, b0);
  palette[1] = opaque | argb(0, r1, g1, b1);
  const std::uint32_t third0 = opaque | argb(0, (2 * r0 + r1 + 1) / 3, (2 * g0 + g1 + 1) / 3, (2 * b0 + b1 + 1) / 3);
  const std::uint32_t third1 = opaque | argb(0, (r0 + 2 * r1 + 1) / 3, (g0 + 2 * g1 + 1) / 3, (b0 + 2 * b1 + 1) / 3);
  if constexpr (kThreeColourMode) {
    // Both modes computed, one picked: the pick is a select, not a branch random blocks mispredict.
    const std::uint32_t half = opaque | argb(0, (r0 + r1 + 1) / 2, (g0 + g1 + 1) / 2, (b0 + b1 + 1) / 2);
    const bool four = c0 > c1;
    palette[2] = four ? third0 : half;
    palette[3] = four ? third1 : 0;
  } else {
    palette[2] = third0;
    palette[3] = third1;
  }
}

// --- BC3 alpha, BC4, BC5: the interpolated channel -----------------------------------------------

// The channel's two modes as one formula, so that the mode costs a table pick rather than a branch
// that random-looking blocks mispredict: value = (wa·a + wb·b + bias) / divisor, the division done
// as a multiply and a shift (checked exact below). The 6-value mode's fixed 0 and
// 255 are codes whose weights are 0 and whose bias is 0 or 255·5.
struct ChannelMode {
  std::uint32_t wa[8], wb[8], bias[8], reciprocal;
};
constexpr ChannelMode kChannelModes[2] = {
    // a ≤ b: 6-value mode, divisor 5.
    {{5, 0, 4, 3, 2, 1, 0, 0}, {0, 5, 1, 2, 3, 4, 0, 0}, {2, 2, 2, 2, 2, 2, 0, 1275}, 13108},
    // a > b: 8-value mode, divisor 7.
    {{7, 0, 6, 5, 4, 3, 2, 1}, {0, 7, 1, 2, 3, 4, 5, 6}, {3, 3, 3, 3, 3, 3, 3, 3}, 9363},
};

// The multiply and shift equal the division for every numerator up to divisor·255 + bias.
constexpr bool reciprocal_is_exact(std::uint32_t divisor, std::uint32_t reciprocal) {
  for (std::uint32_t x = 0; x <= divisor * 255 + divisor; ++x)
    if ((x * reciprocal) >> 16 != x / divisor) return false;
  return true;
}
static_assert(reciprocal_is_exact(5, kChannelModes[0].reciprocal) &&
              reciprocal_is_exact(7, kChannelModes[1].reciprocal));

// The eight values of a channel block, each shifted to SHIFT; the 48 index bits go to INDICES.
void channel_palette(const std::uint8_t* block, unsigned shift, std::uint32_t palette[8], std::uint64_t& indices) {
  const std::uint64_t bits = load_le64(block);
  const auto a = static_cast<unsigned>(bits & 0xFF);
  const auto b = static_cast<unsigned>((bits >> 8) & 0xFF);
  indices = bits >> 16;
  const ChannelMode& m = kChannelModes[a > b];
  for (unsigned i = 0; i < 8; ++i)
    palette[i] = (((m.wa[i] * a + m.wb[i] * b + m.bias[i]) * m.reciprocal) >> 16) << shift;
}

void decode_bc1(const std::uint8_t* block, Tile out) {
  std::uint32_t palette[4];
  colour_palette<true>(block, 0xFF000000u, palette);
  const std::uint32_t indices = load_le32(block + 4);
  for (unsigned i = 0; i < 16; ++i) out[i] = palette[(indices >> (2 * i)) & 3];
}

void decode_bc2(const std::uint8_t* block, Tile out) {
  std::uint32_t palette[4];
  colour_palette<false>(block + 8, 0, palette);
  const std::uint64_t alpha = load_le64(block);
  const std::uint32_t indices = load_le32(block + 12);
  for (unsigned i = 0; i < 16; ++i) {
    const auto a = static_cast<std::uint32_t>((alpha >> (4 * i)) & 15) * 17;
    out[i] = a << 24 | palette[(indices >> (2 * i)) & 3];
  }
}

void decode_bc3(const std::uint8_t* block, Tile out) {
  std::uint32_t alpha[8];
  std::uint64_t alpha_indices;
  channel_palette(block, 24, alpha, alpha_indices);
  std::uint32_t palette[4];
  colour_palette<false>(block + 8, 0, palette);
  const std::uint32_t indices = load_le32(block + 12);
  for (unsigned i = 0; i < 16; ++i) out[i] = alpha[(alpha_indices >> (3 * i)) & 7] | palette[(indices >> (2 * i)) & 3];
}

void decode_bc4(const std::uint8_t* block, Tile out) {
  std::uint32_t red[8];
  std::uint64_t indices;
  channel_palette(block, 16, red, indices);
  for (unsigned i = 0; i < 16; ++i) out[i] = 0xFF000000u | red[(indices >> (3 * i)) & 7];
}

void decode_bc5(const std::uint8_t* block, Tile out) {
  std::uint32_t red[8], green[8];
  std::uint64_t red_indices, green_indices;
  channel_palette(block, 16, red, red_indices);
  channel_palette(block + 8, 8, green, green_indices);
  for (unsigned i = 0; i < 16; ++i)
    out[i] = 0xFF000000u | red[(red_indices >> (3 * i)) & 7] | green[(green_indices >> (3 * i)) & 7];
}

// --- BC7 -----------------------------------------------------------------------------------------

struct Bc7Mode {
  unsigned subsets, partition_bits, rotation_bits, selection_bits, colour_bits, alpha_bits, endpoint_pbits,
      shared_pbits, index_bits, index_bits2;
};

// The stored widths of the fields of modes 0–7. Colour and alpha bits are per endpoint channel
// before its p-bit; modes 4 and 5 carry a second index set for alpha (or, selected, for colour).
// clang-format off
constexpr Bc7Mode kBc7Modes[8] = {
    // subsets, partition, rotation, selection, colour, alpha, p-bits per end, per subset, indices, indices 2
    {3, 4, 0, 0, 4, 0, 1, 0, 3, 0},
    {2, 6, 0, 0, 6, 0, 0, 1, 3, 0},
    {3, 6, 0, 0, 5, 0, 0, 0, 2, 0},
    {2, 6, 0, 0, 7, 0, 1, 0, 2, 0},
    {1, 0, 2, 1, 5, 6, 0, 0, 2, 3},
    {1, 0, 2, 0, 7, 8, 0, 0, 2, 2},
    {1, 0, 0, 0, 7, 7, 1, 0, 4, 0},
    {2, 6, 0, 0, 5, 5, 1, 0, 2, 0},
};
// clang-format on

// The block is one 128-bit little-endian number, LO its bits 0–63 and HI its bits 64–127. Every field
// of a mode lies at a fixed position, so each is taken straight from LO and HI: no reader state
// chains one field to the next.
template <unsigned kOffset, unsigned kWidth>
unsigned field(std::uint64_t lo, std::uint64_t hi) {
  static_assert(kWidth > 0 && kWidth < 64 && kOffset + kWidth <= 128);
  constexpr std::uint64_t kMask = (std::uint64_t{1} << kWidth) - 1;
  if constexpr (kOffset + kWidth <= 64) {
    return static_cast<unsigned>((lo >> kOffset) & kMask);
  } else if constexpr (kOffset >= 64) {
    return static_cast<unsigned>((hi >> (kOffset - 64)) & kMask);
  } else {
    return static_cast<unsigned>(((lo >> kOffset) | (hi << (64 - kOffset))) & kMask);
  }
}

template <unsigned kBits>
constexpr unsigned widen(unsigned v) {
  if constexpr (kBits >= 8) {
    return v;
  } else {
    return v << (8 - kBits) | v >> (2 * kBits - 8);
  }
}

template <unsigned kBits>
constexpr const std::uint8_t* weights() {
  if constexpr (kBits == 2) return bc7::kWeights2.data();
  if constexpr (kBits == 3) return bc7::kWeights3.data();
  if constexpr (kBits == 4) return bc7::kWeights4.data();
}

// Four 8-bit channels in 16-bit lanes (a, r, g, b from the top), so that one multiply-add mixes all
// four: every lane stays below 64·255 + 32 and never carries into the next.
constexpr std::uint64_t lanes(unsigned a, unsigned r, unsigned g, unsigned b) {
  return std::uint64_t{a} << 48 | std::uint64_t{r} << 32 | std::uint64_t{g} << 16 | b;
}

std::uint32_t mix(std::uint64_t e0, std::uint64_t e1, unsigned w) {
  std::uint64_t v = (((64 - w) * e0 + w * e1 + 0x0020002000200020ull) >> 6) & 0x00FF00FF00FF00FFull;
  v |= v >> 8;
  return static_cast<std::uint32_t>((v & 0xFFFF) | ((v >> 16) & 0xFFFF0000));
}

// Index bits of the anchors are stored one short; putting a 0 back at each anchor's top bit makes
// every index KBITS wide, so pixel i's index is (bits >> i·KBITS) & mask.
constexpr std::uint64_t insert_zero(std::uint64_t bits, unsigned position) {
  const std::uint64_t low = bits & ((std::uint64_t{1} << position) - 1);
  return low | ((bits >> position) << (position + 1));
}

template <unsigned kBits>
std::uint64_t with_anchor_bits(std::uint64_t bits, unsigned subsets, unsigned partition) {
  bits = insert_zero(bits, kBits - 1);
  if (subsets == 2) {
    bits = insert_zero(bits, bc7::kAnchors2[partition] * kBits + kBits - 1);
  } else if (subsets == 3) {
    const unsigned a = bc7::kAnchors3a[partition], b = bc7::kAnchors3b[partition];
    bits = insert_zero(bits, std::min(a, b) * kBits + kBits - 1);
    bits = insert_zero(bits, std::max(a, b) * kBits + kBits - 1);
  }
  return bits;
}

template <unsigned kMode>
void decode_bc7_mode(std::uint64_t lo, std::uint64_t hi, Tile out) {
  constexpr Bc7Mode m = kBc7Modes[kMode];
  constexpr unsigned kEndpoints = 2 * m.subsets;
  constexpr unsigned kPbit = m.endpoint_pbits | m.shared_pbits;
  constexpr unsigned kColourBits = m.colour_bits + kPbit;
  constexpr unsigned kAlphaBits = m.alpha_bits == 0 ? 0 : m.alpha_bits + kPbit;
  // Field positions, in stored order: mode, partition, rotation, selection, colour ends (all red,
  // all green, all blue), alpha ends, p-bits, indices.
  constexpr unsigned kPartitionAt = kMode + 1;
  constexpr unsigned kRotationAt = kPartitionAt + m.partition_bits;
  constexpr unsigned kSelectionAt = kRotationAt + m.rotation_bits;
  constexpr unsigned kColourAt = kSelectionAt + m.selection_bits;
  constexpr unsigned kAlphaAt = kColourAt + 3 * kEndpoints * m.colour_bits;
  constexpr unsigned kPbitsAt = kAlphaAt + kEndpoints * m.alpha_bits;
  constexpr unsigned kIndicesAt = kPbitsAt + kEndpoints * m.endpoint_pbits + m.subsets * m.shared_pbits;

  unsigned partition = 0, rotation = 0, selection = 0;
  if constexpr (m.partition_bits != 0) partition = field<kPartitionAt, m.partition_bits>(lo, hi);
  if constexpr (m.rotation_bits != 0) rotation = field<kRotationAt, m.rotation_bits>(lo, hi);
  if constexpr (m.selection_bits != 0) selection = field<kSelectionAt, m.selection_bits>(lo, hi);

  unsigned ep[kEndpoints][4];  // r, g, b, a, widened to 8 bits
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    // Field I is channel I / kEndpoints of endpoint I % kEndpoints.
    ((ep[I % kEndpoints][I / kEndpoints] = field<kColourAt + I * m.colour_bits, m.colour_bits>(lo, hi)), ...);
  }
  (std::make_index_sequence<3 * kEndpoints>{});
  if constexpr (m.alpha_bits != 0) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((ep[I][3] = field<kAlphaAt + I * m.alpha_bits, m.alpha_bits>(lo, hi)), ...);
    }
    (std::make_index_sequence<kEndpoints>{});
  } else {
    for (unsigned e = 0; e < kEndpoints; ++e) ep[e][3] = 255;
  }
  if constexpr (kPbit != 0) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      // One p-bit per endpoint, or one per subset for both its ends (colour only: no such mode
      // stores alpha).
      constexpr unsigned kChannels = m.alpha_bits != 0 ? 4 : 3;
      const unsigned p[kEndpoints] = {field<kPbitsAt + (m.shared_pbits != 0 ? I / 2 : I), 1>(lo, hi)...};
      for (unsigned e = 0; e < kEndpoints; ++e)
        for (unsigned c = 0; c < kChannels; ++c) ep[e][c] = ep[e][c] << 1 | p[e];
    }
    (std::make_index_sequence<kEndpoints>{});
  }
  for (unsigned e = 0; e < kEndpoints; ++e) {
    for (unsigned c = 0; c < 3; ++c) ep[e][c] = widen<kColourBits>(ep[e][c]);
    if constexpr (kAlphaBits != 0) ep[e][3] = widen<kAlphaBits>(ep[e][3]);
  }

  if constexpr (m.index_bits2 == 0) {
    // One index set for all four channels; up to three subsets, each with its own palette.
    constexpr unsigned kBits = m.index_bits;
    constexpr std::uint64_t kMask = (1u << kBits) - 1;
    static_assert(kIndicesAt >= 64 && kIndicesAt + 16 * kBits - m.subsets == 128);
    const std::uint64_t indices = with_anchor_bits<kBits>(hi >> (kIndicesAt - 64), m.subsets, partition);
    std::uint32_t palette[m.subsets << kBits];
    for (unsigned s = 0; s < m.subsets; ++s) {
      const std::uint64_t e0 = lanes(ep[2 * s][3], ep[2 * s][0], ep[2 * s][1], ep[2 * s][2]);
      const std::uint64_t e1 = lanes(ep[2 * s + 1][3], ep[2 * s + 1][0], ep[2 * s + 1][1], ep[2 * s + 1][2]);
      for (unsigned i = 0; i <= kMask; ++i) palette[s << kBits | i] = mix(e0, e1, weights<kBits>()[i]);
    }
    if constexpr (m.subsets == 1) {
      for (unsigned i = 0; i < 16; ++i) out[i] = palette[(indices >> (i * kBits)) & kMask];
    } else {
      const std::uint8_t* subset =
          m.subsets == 2 ? bc7::kPartitions2[partition].data() : bc7::kPartitions3[partition].data();
      for (unsigned i = 0; i < 16; ++i) out[i] = palette[subset[i] << kBits | ((indices >> (i * kBits)) & kMask)];
    }
  } else {
    // Modes 4 and 5: one subset, a colour palette and an alpha palette with their own index sets.
    // Rotation swaps alpha with one colour channel; it is applied to the palettes, not the pixels.
    constexpr unsigned kSecondAt = kIndicesAt + 16 * m.index_bits - 1;
    static_assert(kSecondAt >= 64 && kSecondAt + 16 * m.index_bits2 - 1 == 128);
    const std::uint64_t first = insert_zero(field<kIndicesAt, 16 * m.index_bits - 1>(lo, hi), m.index_bits - 1);
    const std::uint64_t second = insert_zero(hi >> (kSecondAt - 64), m.index_bits2 - 1);
    const unsigned swapped = 24 - 8 * rotation;  // the shift of the channel alpha trades places with
    auto run = [&]<unsigned kColourIndexBits, unsigned kAlphaIndexBits>(std::uint64_t colour_indices,
                                                                        std::uint64_t alpha_indices) {
      constexpr unsigned kColourMask = (1u << kColourIndexBits) - 1, kAlphaMask = (1u << kAlphaIndexBits) - 1;
      std::uint32_t colour[kColourMask + 1], alpha[kAlphaMask + 1];
      const std::uint64_t e0 = lanes(0, ep[0][0], ep[0][1], ep[0][2]);
      const std::uint64_t e1 = lanes(0, ep[1][0], ep[1][1], ep[1][2]);
      for (unsigned i = 0; i <= kColourMask; ++i) {
        const std::uint32_t c = mix(e0, e1, weights<kColourIndexBits>()[i]);
        colour[i] = (c & ~(0xFFu << swapped)) | ((c >> swapped) & 0xFF) << 24;
      }
      for (unsigned i = 0; i <= kAlphaMask; ++i) {
        const unsigned w = weights<kAlphaIndexBits>()[i];
        alpha[i] = ((64 - w) * ep[0][3] + w * ep[1][3] + 32) >> 6 << swapped;
      }
      for (unsigned i = 0; i < 16; ++i)
        out[i] = colour[(colour_indices >> (i * kColourIndexBits)) & kColourMask] |
                 alpha[(alpha_indices >> (i * kAlphaIndexBits)) & kAlphaMask];
    };
    if (selection == 0) {
      run.template operator()<m.index_bits, m.index_bits2>(first, second);
    } else {
      run.template operator()<m.index_bits2, m.index_bits>(second, first);
    }
  }
}

void decode_bc7(const std::uint8_t* block, Tile out) {
  const std::uint64_t lo = load_le64(block), hi = load_le64(block + 8);
  switch (std::countr_zero(static_cast<std::uint8_t>(lo))) {
    case 0:
      return decode_bc7_mode<0>(lo, hi, out);
    case 1:
      return decode_bc7_mode<1>(lo, hi, out);
    case 2:
      return decode_bc7_mode<2>(lo, hi, out);
    case 3:
      return decode_bc7_mode<3>(lo, hi, out);
    case 4:
      return decode_bc7_mode<4>(lo, hi, out);
    case 5:
      return decode_bc7_mode<5>(lo, hi, out);
    case 6:
      return decode_bc7_mode<6>(lo, hi, out);
    case 7:
      return decode_bc7_mode<7>(lo, hi, out);
    default:
      std::fill_n(out, 16, 0u);  // a first byte of 0 names no mode
  }
}

// --- the image -----------------------------------------------------------------------------------

template <std::size_t kBlockBytes, void (*kDecode)(const std::uint8_t*, Tile)>
void decode_blocks(std::uint32_t width, std::uint32_t height, const std::uint8_t* blocks, std::uint32_t* pixels) {
  const std::size_t across = (std::size_t{width} + 3) / 4;
  const std::size_t down = (std::size_t{height} + 3) / 4;
  for (std::size_t by = 0; by < down; ++by) {
    const std::size_t rows = std::min<std::size_t>(4, height - by * 4);
    std::uint32_t* row = pixels + by * 4 * width;
    for (std::size_t bx = 0; bx < across; ++bx, blocks += kBlockBytes) {
      Tile tile;
      kDecode(blocks, tile);
      const std::size_t columns = std::min<std::size_t>(4, width - bx * 4);
      std::uint32_t* at = row + bx * 4;
      if (rows == 4 && columns == 4) {
        for (std::size_t y = 0; y < 4; ++y) std::memcpy(at + y * width, tile + 4 * y, 16);
      } else {
        for (std::size_t y = 0; y < rows; ++y) std::memcpy(at + y * width, tile + 4 * y, columns * 4);
      }
    }
  }
}

struct KindInfo {
  const char* name;
  std::size_t block_bytes;
  void (*decode)(std::uint32_t, std::uint32_t, const std::uint8_t*, std::uint32_t*);
};

KindInfo kind_info(BcKind kind) {
  switch (kind) {
    case BcKind::kBc1:
      return {"BC1", 8, decode_blocks<8, decode_bc1>};
    case BcKind::kBc2:
      return {"BC2", 16, decode_blocks<16, decode_bc2>};
    case BcKind::kBc3:
      return {"BC3", 16, decode_blocks<16, decode_bc3>};
    case BcKind::kBc4:
      return {"BC4", 8, decode_blocks<8, decode_bc4>};
    case BcKind::kBc5:
      return {"BC5", 16, decode_blocks<16, decode_bc5>};
    case BcKind::kBc7:
      break;
  }
  return {"BC7", 16, decode_blocks<16, decode_bc7>};
}

}  // namespace

std::expected<std::vector<std::uint32_t>, std::string> decode_bc(BcKind kind, std::uint32_t width, std::uint32_t height,
                                                                 std::span<const std::uint8_t> payload) {
  const KindInfo info = kind_info(kind);
  // At most 2^30 blocks each way: the product fits, and so, once checked, does the pixel count.
  const std::uint64_t needed = ((std::uint64_t{width} + 3) / 4) * ((std::uint64_t{height} + 3) / 4);
  const std::uint64_t present = payload.size() / info.block_bytes;
  if (present < needed) {
    return std::unexpected(fmt::format("the payload holds {} of the {} {} blocks that {}×{} pixels need", present,
                                       needed, info.name, width, height));
  }
  std::vector<std::uint32_t> pixels(std::size_t{width} * height);
  if (!pixels.empty()) info.decode(width, height, payload.data(), pixels.data());
  return pixels;
}

}  // namespace spokewright
