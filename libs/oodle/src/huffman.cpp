// Huffman-coded byte blocks: a code-length header (sparse, gamma or Rice form), a canonical code of at
// most 11 bits looked up in one 2048-entry table, and three interleaved streams per output range.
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

Result<void> decode_streams(std::span<const std::uint8_t> input, const HuffmanDecodeTable& table, std::uint8_t* out,
                            std::size_t size, Streams s) {
  if (s.forward > s.middle || s.middle > s.backward || s.backward > input.size()) return fail();
  const std::uint8_t* const in = input.data();
  const std::uint16_t* const entries = table.data();
  std::size_t f = s.forward, m = s.middle, b = s.backward;
  std::uint32_t fbuf = 0, mbuf = 0, bbuf = 0;
  int fcount = 0, mcount = 0, bcount = 0;
  std::size_t pos = 0;

  // Fast phase: 64-bit buffers, each refilled to 56 bits or more by one 8-byte load, then five
  // symbols of each stream in the order forward, backward, middle, as the format interleaves them.
  // A buffer keeps a marker bit just above its valid bits, so a symbol costs a lookup, a store and a
  // shift, and the refill finds the count from the marker.
  // A load may reach past its stream into a neighbour (never past [s.forward, s.backward)): a stream
  // that decodes bits not its own ends at the wrong position and the end check below refuses the
  // block, so a block that decodes has every symbol from its own stream's bits.
  if (size >= 15) {
    const std::size_t lo = s.forward, hi = s.backward;
    std::uint64_t fb = 1, mb = 1, bb = 1;
    // The valid bits of BUF below its marker, the marker cleared.
    const auto valid = [](std::uint64_t& buf) {
      const unsigned count = 63u - static_cast<unsigned>(std::countl_zero(buf));
      buf ^= std::uint64_t{1} << count;
      return count;
    };
    // WORD's bits above the COUNT valid ones, up to 56 to 63 valid bits, and the marker above them.
    const auto top_up = [](std::uint64_t& buf, unsigned count, std::uint64_t word) {
      const unsigned filled = count | 56u;
      buf |= word << count;
      buf &= (std::uint64_t{1} << filled) - 1;
      buf |= std::uint64_t{1} << filled;
      return (63u - count) >> 3;
    };
#define OODLE_HUFF_DECODE(buf)                      \
  do {                                              \
    const unsigned e_ = entries[(buf) & 0x7FF];     \
    *o++ = static_cast<std::uint8_t>(e_ >> 8);      \
    (buf) >>= (e_ & 0xFF);                          \
  } while (0)
    while (size - pos >= 15 && hi - f >= 8 && hi - m >= 8 && b - lo >= 8) {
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

  // One symbol from a stream whose COUNT bits (0-7) are buffered: the position moves by the bytes the
  // code reached into.
  auto step = [&](std::uint32_t& buf, int& count) -> std::size_t {
    const unsigned entry = entries[buf & 0x7FF];
    const unsigned length = entry & 0xFF;
    out[pos++] = static_cast<std::uint8_t>(entry >> 8);
    const int x = count - static_cast<int>(length);
    buf >>= length;
    count = ((x % 8) + 8) % 8;
    return static_cast<std::size_t>((7 - x) / 8);
  };

  while (pos < size) {
    if (f > m || m > b) return fail();
    if (m - f >= 2) {
      fbuf |= (static_cast<std::uint32_t>(in[f]) | static_cast<std::uint32_t>(in[f + 1]) << 8) << fcount;
    } else if (m - f == 1) {
      fbuf |= static_cast<std::uint32_t>(in[f]) << fcount;
    }
    f += step(fbuf, fcount);
    if (pos < size) {
      if (b - m >= 2) {
        mbuf |= (static_cast<std::uint32_t>(in[m]) | static_cast<std::uint32_t>(in[m + 1]) << 8) << mcount;
        bbuf |= (static_cast<std::uint32_t>(in[b - 1]) | static_cast<std::uint32_t>(in[b - 2]) << 8) << bcount;
      } else if (b - m == 1) {
        mbuf |= static_cast<std::uint32_t>(in[m]) << mcount;
        bbuf |= static_cast<std::uint32_t>(in[b - 1]) << bcount;
      }
      const std::size_t back = step(bbuf, bcount);
      if (back > b) return fail();
      b -= back;
      if (pos < size) m += step(mbuf, mcount);
    }
    if (f > m || m > b) return fail();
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

  if (form == HuffmanStreamForm::Three) {
    OODLE_CHECK(expect_le(3, e - h));
    const std::size_t split = load_le(input, h, 2);
    const std::size_t middle = h + 2 + split;
    OODLE_CHECK(decode_streams(input, lut, *out, decoded, {h + 2, middle, e, middle}));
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
  OODLE_CHECK(decode_streams(input, lut, *out, half, {h + 5, h + 5 + l, q, h + 5 + l}));
  OODLE_CHECK(decode_streams(input, lut, *out + half, decoded - half, {q + 2, q + 2 + r2, e, q + 2 + r2}));
  return payload_size;
}

}  // namespace oodle::entropy
