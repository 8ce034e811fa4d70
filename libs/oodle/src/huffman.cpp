// Huffman-coded byte blocks: a code-length header (sparse, gamma or Rice form), a canonical code of at
// most 11 bits looked up in one 2048-entry table, and three interleaved streams per output range.
#include <algorithm>
#include <bit>
#include <cstring>

#include "entropy_internal.hpp"

namespace oodle::entropy {
namespace {

constexpr int zigzag_decode(unsigned v) { return (v & 1) ? -static_cast<int>((v + 1) / 2) : static_cast<int>(v / 2); }

// The top 8 bits of the buffer must hold a 1 for a gamma value to fit before the next refill.
Result<void> expect_gamma_room(const BitReader& r) { return expect_ne(r.bits & ~0xFFFFFFu, 0); }

// λ zero bits, a 1 and λ + 1 more bits, read as one number (at least 2).
std::uint32_t read_gamma(BitReader& r) {
  const unsigned zeros = static_cast<unsigned>(std::countl_zero(r.bits));
  return read_bits(r, 2 * zeros + 2);
}

Result<unsigned> read_sparse_lengths(BitReader& r, std::span<const std::uint8_t> input, LengthBuckets& buckets,
                                     std::uint8_t& single) {
  const unsigned k = read_bits(r, 8);
  OODLE_CHECK(expect_ne(k, 0));
  if (k == 1) {
    single = static_cast<std::uint8_t>(read_bits(r, 8));
    return 1u;
  }
  const unsigned w = read_bits(r, 3);
  OODLE_CHECK(expect_le(w, 4));
  for (unsigned i = 0; i < k; ++i) {
    OODLE_CHECK(refill(input, r));
    const auto symbol = static_cast<std::uint8_t>(read_bits(r, 8));
    const unsigned length = read_bits(r, w) + 1;
    if (length > 11) return fail();
    buckets.append(length, symbol);
  }
  return k;
}

Result<unsigned> read_gamma_lengths(BitReader& r, std::span<const std::uint8_t> input, LengthBuckets& buckets) {
  const unsigned f = read_bits(r, 2);
  const std::uint32_t threshold = 1u << (31 - (20 >> f));
  OODLE_CHECK(refill(input, r));
  bool starts_at_zero = read_bit(r) != 0;
  unsigned symbol = 0, k = 0, average = 32;
  for (;;) {
    if (!starts_at_zero) {
      OODLE_CHECK(expect_gamma_room(r));
      symbol += read_gamma(r) - 1;
      if (symbol > 255) break;
    }
    OODLE_CHECK(refill(input, r));
    OODLE_CHECK(expect_gamma_room(r));
    const unsigned n = read_gamma(r) - 1;
    OODLE_CHECK(expect_le(symbol + n, 256));
    OODLE_CHECK(refill(input, r));
    k += n;
    for (unsigned i = 0; i < n; ++i) {
      OODLE_CHECK(expect_le(threshold, r.bits));
      const unsigned zeros = static_cast<unsigned>(std::countl_zero(r.bits));
      consume_bits(r, zeros + 1);
      const unsigned v = (zeros << f) + read_bits(r, f);
      const int length = zigzag_decode(v) + static_cast<int>((average + 2) / 4);
      OODLE_CHECK(expect_le(1, static_cast<std::uint64_t>(std::max(length, 0))));
      OODLE_CHECK(expect_le(static_cast<std::uint64_t>(length), 11));
      OODLE_CHECK(refill(input, r));
      buckets.append(static_cast<unsigned>(length), static_cast<std::uint8_t>(symbol));
      average = static_cast<unsigned>(length) + (3 * average + 2) / 4;
      ++symbol;
    }
    starts_at_zero = false;
    if (symbol == 256) break;
  }
  OODLE_CHECK(expect_eq(symbol, 256));
  OODLE_CHECK(expect_le(2, k));
  return k;
}

// reverse11(i): the 11 bits of i in reverse order.
constexpr std::array<std::uint16_t, 2048> kReverse11 = [] {
  std::array<std::uint16_t, 2048> table{};
  for (unsigned i = 0; i < 2048; ++i) {
    unsigned r = 0;
    for (unsigned b = 0; b < 11; ++b) r |= ((i >> b) & 1u) << (10 - b);
    table[i] = static_cast<std::uint16_t>(r);
  }
  return table;
}();

// One output range and its three streams, as positions in the input.
struct Streams {
  std::size_t forward, middle, backward;
  std::size_t middle_start;
};

std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The valid bits of BUF below its marker bit, the marker cleared. BUF is never 0, which spares the
// count its test for 0.
inline unsigned take_marker(std::uint64_t& buf) {
  if (buf == 0) __builtin_unreachable();
  const unsigned count = 63u - static_cast<unsigned>(std::countl_zero(buf));
  buf ^= std::uint64_t{1} << count;
  return count;
}

// WORD's bits above the COUNT valid ones of BUF, up to 56 to 63 valid bits, and the marker above them;
// answers the whole bytes of WORD taken.
inline unsigned top_up(std::uint64_t& buf, unsigned count, std::uint64_t word) {
  const unsigned filled = count | 56u;
  buf |= word << count;
  buf &= (std::uint64_t{1} << filled) - 1;
  buf |= std::uint64_t{1} << filled;
  return (63u - count) >> 3;
}

// The rounds that fit in ROOM when each takes at most STEP and must find at least NEED at its start.
constexpr std::size_t rounds_within(std::size_t room, std::size_t need, std::size_t step) {
  return room < need ? 0 : (room - need) / step + 1;
}

// Two codes per lookup where they fit in the 11 bits: for each index, the bits both take (bits 0-7,
// first, so that the shift uses the entry as it is), the first symbol (8-15), the second (16-23) and
// the output advance of the stream, 3 for one symbol and 6 for two (24-31), a stream's symbols being
// every third output byte.
using HuffmanPairTable = std::array<std::uint32_t, 2048>;
constexpr std::size_t kPairTableMinimum = 4096;

void build_pair_table(const HuffmanDecodeTable& single, HuffmanPairTable& pairs) {
  for (unsigned i = 0; i < 2048; ++i) {
    const unsigned first = single[i], first_length = first & 0xFF;
    // The bits after the first code, the unknown top ones 0: a second code short enough to lie
    // inside the known bits is found whatever they are.
    const unsigned second = single[i >> first_length], second_length = second & 0xFF;
    if (first_length + second_length <= 11) {
      pairs[i] = (first_length + second_length) | (first & 0xFF00u) | (second & 0xFF00u) << 8 | 6u << 24;
    } else {
      pairs[i] = first_length | (first & 0xFF00u) | 3u << 24;
    }
  }
}

Result<void> decode_streams(std::span<const std::uint8_t> input, const HuffmanDecodeTable& table,
                            const HuffmanPairTable* pair_table, std::uint8_t* out, std::size_t size, Streams s) {
  if (s.forward > s.middle || s.middle > s.backward || s.backward > input.size()) return fail();
  const std::uint8_t* const in = input.data();
  const std::uint16_t* const entries = table.data();
  std::size_t f = s.forward, m = s.middle, b = s.backward;
  std::uint32_t fbuf = 0, mbuf = 0, bbuf = 0;
  int fcount = 0, mcount = 0, bcount = 0;
  std::size_t pos = 0;

  // One symbol from a stream whose COUNT bits (0-7) are buffered, written at AT: the position moves
  // by the bytes the code reached into.
  const auto step_at = [&](std::uint32_t& buf, int& count, std::size_t at) -> std::size_t {
    const unsigned entry = entries[buf & 0x7FF];
    const unsigned length = entry & 0xFF;
    out[at] = static_cast<std::uint8_t>(entry >> 8);
    const int x = count - static_cast<int>(length);
    buf >>= length;
    count = ((x % 8) + 8) % 8;
    return static_cast<std::size_t>((7 - x) / 8);
  };
  // The single steps of the slow phase, each stream loading only what lies before its neighbour.
  const auto forward_step = [&](std::size_t at) {
    if (m - f >= 2) {
      fbuf |= (static_cast<std::uint32_t>(in[f]) | static_cast<std::uint32_t>(in[f + 1]) << 8) << fcount;
    } else if (m - f == 1) {
      fbuf |= static_cast<std::uint32_t>(in[f]) << fcount;
    }
    f += step_at(fbuf, fcount, at);
    return f <= m;
  };
  const auto load_middle_backward = [&] {
    if (b - m >= 2) {
      mbuf |= (static_cast<std::uint32_t>(in[m]) | static_cast<std::uint32_t>(in[m + 1]) << 8) << mcount;
      bbuf |= (static_cast<std::uint32_t>(in[b - 1]) | static_cast<std::uint32_t>(in[b - 2]) << 8) << bcount;
    } else if (b - m == 1) {
      mbuf |= static_cast<std::uint32_t>(in[m]) << mcount;
      bbuf |= static_cast<std::uint32_t>(in[b - 1]) << bcount;
    }
  };
  const auto backward_step = [&](std::size_t at) {
    const std::size_t back = step_at(bbuf, bcount, at);
    if (back > b) return false;
    b -= back;
    return m <= b;
  };
  const auto middle_step = [&](std::size_t at) {
    m += step_at(mbuf, mcount, at);
    return m <= b;
  };

  // Pair phase, for long ranges: as the fast phase below, five lookups per stream and refill, each
  // giving one or two symbols, so the streams run ahead of each other; each writes its own every third
  // byte (a one-symbol lookup also writes its next byte, which that stream's next symbol overwrites).
  // Afterwards the streams that fell behind catch up one symbol at a time.
  if (pair_table != nullptr && size >= 64) {
    const std::size_t lo = s.forward, hi = s.backward;
    const std::uint32_t* const pairs = pair_table->data();
    std::uint64_t fb = 1, mb = 1, bb = 1;
    std::size_t fo = 0, bo = 1, mo = 2;  // each stream's next output position
#define OODLE_HUFF_PAIR(buf, o)                         \
  do {                                                  \
    const std::uint32_t e_ = pairs[(buf)&0x7FF];        \
    out[o] = static_cast<std::uint8_t>(e_ >> 8);        \
    out[(o) + 3] = static_cast<std::uint8_t>(e_ >> 16); \
    (buf) >>= e_ & 63;                                  \
    (o) += e_ >> 24;                                    \
  } while (0)
    // Rounds of a refill and five lookups per stream, counted ahead so that a round checks nothing: a
    // refill takes at most 7 bytes of a stream, a round at most 30 output positions of each. A stream's
    // load must leave 8 bytes before the block's far end, and its output 30 before the range's end.
    for (;;) {
      const std::size_t rounds =
          std::min({rounds_within(hi - f, 8, 7), rounds_within(hi - m, 8, 7), rounds_within(b - lo, 8, 7),
                    rounds_within(size - std::max({fo, bo, mo}), 30, 30)});
      if (rounds == 0) break;
      for (std::size_t round = 0; round < rounds; ++round) {
        f += top_up(fb, take_marker(fb), load_le64(in + f));
        b -= top_up(bb, take_marker(bb), std::byteswap(load_le64(in + b - 8)));
        m += top_up(mb, take_marker(mb), load_le64(in + m));
        for (int k = 0; k < 5; ++k) {
          OODLE_HUFF_PAIR(fb, fo);
          OODLE_HUFF_PAIR(bb, bo);
          OODLE_HUFF_PAIR(mb, mo);
        }
      }
    }
#undef OODLE_HUFF_PAIR
    const unsigned fc = take_marker(fb), bc = take_marker(bb), mc = take_marker(mb);
    f -= fc / 8;
    fcount = static_cast<int>(fc % 8);
    fbuf = static_cast<std::uint32_t>(fb);
    b += bc / 8;
    bcount = static_cast<int>(bc % 8);
    bbuf = static_cast<std::uint32_t>(bb);
    m -= mc / 8;
    mcount = static_cast<int>(mc % 8);
    mbuf = static_cast<std::uint32_t>(mb);
    if (f > m || m > b) return fail();
    const std::size_t rounds = std::max({fo / 3, (bo - 1) / 3, (mo - 2) / 3});
    for (; fo / 3 < rounds; fo += 3) {
      if (!forward_step(fo)) return fail();
    }
    for (; (bo - 1) / 3 < rounds; bo += 3) {
      load_middle_backward();
      if (!backward_step(bo)) return fail();
    }
    for (; (mo - 2) / 3 < rounds; mo += 3) {
      load_middle_backward();
      if (!middle_step(mo)) return fail();
    }
    pos = 3 * rounds;
  }

  // Fast phase: 64-bit buffers, each refilled to 56 bits or more by one 8-byte load, then five
  // symbols of each stream in the order forward, backward, middle, as the format interleaves them.
  // A buffer keeps a marker bit just above its valid bits, so a symbol costs a lookup, a store and a
  // shift, and the refill finds the count from the marker.
  // A load may reach past its stream into a neighbour (never past [s.forward, s.backward)): a stream
  // that decodes bits not its own ends at the wrong position and the end check below refuses the
  // block, so a block that decodes has every symbol from its own stream's bits.
  if (size - pos >= 15) {
    const std::size_t lo = s.forward, hi = s.backward;
    // The buffered bits so far (none, or the rest left by the pair phase) below the marker.
    const auto marked = [](std::uint32_t buf, int count) {
      return (buf & ((std::uint64_t{1} << count) - 1)) | std::uint64_t{1} << count;
    };
    std::uint64_t fb = marked(fbuf, fcount), mb = marked(mbuf, mcount), bb = marked(bbuf, bcount);
    const auto valid = take_marker;
#define OODLE_HUFF_DECODE(buf)                 \
  do {                                         \
    const unsigned e_ = entries[(buf)&0x7FF];  \
    *o++ = static_cast<std::uint8_t>(e_ >> 8); \
    (buf) >>= e_ & 63;                         \
  } while (0)
    // Rounds counted ahead as in the pair phase, each writing 15 bytes.
    for (;;) {
      const std::size_t rounds = std::min(
          {rounds_within(hi - f, 8, 7), rounds_within(hi - m, 8, 7), rounds_within(b - lo, 8, 7), (size - pos) / 15});
      if (rounds == 0) break;
      for (std::size_t round = 0; round < rounds; ++round) {
        f += top_up(fb, valid(fb), load_le64(in + f));
        b -= top_up(bb, valid(bb), std::byteswap(load_le64(in + b - 8)));
        m += top_up(mb, valid(mb), load_le64(in + m));
        std::uint8_t* o = out + pos;
        for (int k = 0; k < 5; ++k) {
          OODLE_HUFF_DECODE(fb);
          OODLE_HUFF_DECODE(bb);
          OODLE_HUFF_DECODE(mb);
        }
        pos += 15;
      }
    }
#undef OODLE_HUFF_DECODE
    // Give back the whole bytes still buffered; the low bits of each buffer are then the partly used
    // byte's rest, as the slow phase expects.
    const unsigned fc = valid(fb), bc = valid(bb), mc = valid(mb);
    f -= fc / 8;
    fcount = static_cast<int>(fc % 8);
    fbuf = static_cast<std::uint32_t>(fb);
    b += bc / 8;
    bcount = static_cast<int>(bc % 8);
    bbuf = static_cast<std::uint32_t>(bb);
    m -= mc / 8;
    mcount = static_cast<int>(mc % 8);
    mbuf = static_cast<std::uint32_t>(mb);
  }

  while (pos < size) {
    if (f > m || m > b) return fail();
    if (!forward_step(pos++)) return fail();
    if (pos < size) {
      load_middle_backward();
      if (!backward_step(pos++)) return fail();
      if (pos < size && !middle_step(pos++)) return fail();
    }
  }
  OODLE_CHECK(expect_eq(f, s.middle_start));
  OODLE_CHECK(expect_eq(b, m));
  return {};
}

std::uint32_t load_le(std::span<const std::uint8_t> input, std::size_t p, unsigned n) {
  std::uint32_t v = 0;
  for (unsigned i = 0; i < n; ++i) v |= static_cast<std::uint32_t>(input[p + i]) << (8 * i);
  return v;
}

}  // namespace

Result<unsigned> read_gamma_code_lengths(std::span<const std::uint8_t> input, BitReader& r, LengthBuckets& buckets,
                                         std::uint8_t& single) {
  if (read_bit(r) == 0) return read_sparse_lengths(r, input, buckets, single);
  return read_gamma_lengths(r, input, buckets);
}

Result<unsigned> read_rice_code_lengths(std::span<const std::uint8_t> input, BitReader& r, LengthBuckets& buckets,
                                        std::uint8_t& single) {
  const unsigned f = read_bits(r, 2);
  const unsigned k = read_bits(r, 8) + 1;
  const unsigned range_count = read_truncated_count(r, k);
  std::array<std::uint8_t, 512> values{};
  ByteBitReader bytes = to_byte_reader(r);
  OODLE_CHECK(read_rice_values(input, bytes, std::span(values).first(k + range_count)));
  if (f > 0) OODLE_CHECK(read_low_bit_plane(input, bytes, std::span(values).first(k), f));
  auto reader = to_bit_reader(input, bytes);
  if (!reader) return fail();
  r = *reader;

  std::array<std::uint8_t, 256> lengths{};
  std::uint16_t sum = 30;
  for (unsigned i = 0; i < k; ++i) {
    const int d = zigzag_decode(values[i]);
    const unsigned length = static_cast<std::uint8_t>(d + sum / 4 + 1);
    OODLE_CHECK(expect_le(1, length));
    OODLE_CHECK(expect_le(length, 11));
    lengths[i] = static_cast<std::uint8_t>(length);
    sum = static_cast<std::uint16_t>(sum + d);
  }
  auto ranges = read_symbol_ranges(input, r, k, std::span(values).subspan(k, range_count));
  if (!ranges) return fail();
  if (k == 1) {
    single = static_cast<std::uint8_t>(ranges->ranges[0].first);
    return 1u;
  }
  unsigned i = 0;
  for (const SymbolRange& range : ranges->view()) {
    for (unsigned j = 0; j < range.count; ++j) buckets.append(lengths[i++], static_cast<std::uint8_t>(range.first + j));
  }
  return k;
}

void reverse_lut_order(std::array<std::uint8_t, 2048>& bytes) {
  const std::array<std::uint8_t, 2048> filled = bytes;
  for (unsigned i = 0; i < 2048; ++i) bytes[i] = filled[kReverse11[i]];
}

Result<void> build_huffman_lut(const LengthBuckets& buckets, HuffmanLut& lut) {
  lut = HuffmanLut{};
  std::size_t slot = 0;
  for (unsigned length = 1; length <= 10; ++length) {
    const std::size_t count = buckets.count(length);
    if (count == 0) continue;
    const std::size_t step = std::size_t{1} << (11 - length);
    if (count * step > 2048 - slot) return fail();
    std::memset(lut.lengths.data() + slot, static_cast<int>(length), count * step);
    for (std::size_t j = 0; j < count; ++j) {
      std::memset(lut.symbols.data() + slot + j * step, buckets.symbols[LengthBuckets::kStart[length] + j], step);
    }
    slot += count * step;
  }
  const std::size_t count = buckets.count(11);
  if (count > 2048 - slot) return fail();
  for (std::size_t j = 0; j < count; ++j) {
    lut.lengths[slot + j] = 11;
    lut.symbols[slot + j] = buckets.symbols[LengthBuckets::kStart[11] + j];
  }
  slot += count;
  OODLE_CHECK(expect_eq(slot, 2048));
  reverse_lut_order(lut.lengths);
  reverse_lut_order(lut.symbols);
  return {};
}

Result<void> build_huffman_decode_table(const LengthBuckets& buckets, HuffmanDecodeTable& table) {
  // A code of length L at slot S of the filled table covers the indexes S .. S + 2^(11 - L) - 1; in
  // stream bit order those are reverse11(S) + k * 2^L for every k below 2^(11 - L).
  std::size_t slot = 0;
  for (unsigned length = 1; length <= 11; ++length) {
    const std::size_t count = buckets.count(length);
    if (count == 0) continue;
    const std::size_t step = std::size_t{1} << (11 - length);
    if (count > (2048 - slot) / step) return fail();
    const std::uint8_t* const symbols = buckets.symbols.data() + LengthBuckets::kStart[length];
    const std::size_t stride = std::size_t{1} << length;
    for (std::size_t j = 0; j < count; ++j, slot += step) {
      const auto entry = static_cast<std::uint16_t>(symbols[j] << 8 | length);
      for (std::size_t index = kReverse11[slot]; index < 2048; index += stride) table[index] = entry;
    }
  }
  OODLE_CHECK(expect_eq(slot, 2048));
  return {};
}

Result<std::size_t> decode_huffman_block(QuantumContext& context, Region region, std::size_t s,
                                         std::size_t payload_size, std::size_t destination, std::size_t decoded,
                                         HuffmanStreamForm form) {
  return decode_huffman_block(context, region, s, payload_size, destination, decoded, form, HuffmanLookup::Auto);
}

Result<std::size_t> decode_huffman_block(QuantumContext& context, Region region, std::size_t s,
                                         std::size_t payload_size, std::size_t destination, std::size_t decoded,
                                         HuffmanStreamForm form, HuffmanLookup lookup) {
  const std::span<const std::uint8_t> input = context.input;
  const std::size_t e = s + payload_size;
  if (e > input.size() || e < s) return fail();
  auto reader = start_bit_reader(input, s, e);
  if (!reader) return fail();
  BitReader& r = *reader;

  LengthBuckets buckets;
  std::uint8_t single = 0;
  Result<unsigned> k;
  if (read_bit(r) == 0) {
    k = read_gamma_code_lengths(input, r, buckets, single);
  } else if (read_bit(r) == 0) {
    k = read_rice_code_lengths(input, r, buckets, single);
  } else {
    return fail();
  }
  if (!k) return fail();
  const std::size_t h = header_end(r);
  if (h > e) return fail();

  auto out = destination_range(context, region, destination, decoded);
  if (!out) return fail();
  if (*k == 1) {
    std::memset(*out, single, decoded);
    return h - s;
  }
  HuffmanDecodeTable lut;
  OODLE_CHECK(build_huffman_decode_table(buckets, lut));
  // The pair table costs about as much to build as a few thousand symbols take to decode.
  HuffmanPairTable pair_storage;
  const HuffmanPairTable* pairs = nullptr;
  if (lookup == HuffmanLookup::Auto && decoded >= kPairTableMinimum) {
    build_pair_table(lut, pair_storage);
    pairs = &pair_storage;
  }

  if (form == HuffmanStreamForm::Three) {
    OODLE_CHECK(expect_le(3, e - h));
    const std::size_t split = load_le(input, h, 2);
    const std::size_t middle = h + 2 + split;
    OODLE_CHECK(decode_streams(input, lut, pairs, *out, decoded, {h + 2, middle, e, middle}));
    return payload_size;
  }
  OODLE_CHECK(expect_le(6, e - h));
  const std::size_t m = load_le(input, h, 3);
  OODLE_CHECK(expect_le(m, e - (h + 3)));
  const std::size_t l = load_le(input, h + 3, 2);
  OODLE_CHECK(expect_le(l + 2, e - (h + 5)));
  const std::size_t q = h + 3 + m;
  OODLE_CHECK(expect_le(3, e - q));
  const std::size_t r2 = load_le(input, q, 2);
  OODLE_CHECK(expect_le(r2 + 2, e - (q + 2)));
  const std::size_t half = (decoded + 1) / 2;
  OODLE_CHECK(decode_streams(input, lut, pairs, *out, half, {h + 5, h + 5 + l, q, h + 5 + l}));
  OODLE_CHECK(decode_streams(input, lut, pairs, *out + half, decoded - half, {q + 2, q + 2 + r2, e, q + 2 + r2}));
  return payload_size;
}

}  // namespace oodle::entropy
