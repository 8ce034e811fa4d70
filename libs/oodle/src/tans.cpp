// tANS-coded byte blocks: a weight header, a decode table of 2^L entries spread from the weights, five
// interleaved states over a forward and a backward stream, and the five final states as the last bytes.
#include <algorithm>
#include <bit>
#include <cstring>

#include "entropy_internal.hpp"

namespace oodle::entropy {
namespace {

// Weight-1 symbols are kept apart because build_tans_lut puts them at the top of the table. The
// others pack the symbol above a 16-bit weight: symbol 0x41 with weight 5 is 0x410005.
void add_weight(TansTable& table, unsigned symbol, unsigned weight) {
  if (weight == 1) {
    table.single_symbols.push_back(static_cast<std::uint8_t>(symbol));
  } else {
    table.weighted.push_back(symbol << 16 | weight);
  }
}

// Lists one to eight symbols with rising weights, each coded as the increase over the one before,
// and gives what is left of the table to a last symbol. With L = 256 and increases of 10 and 20
// the weights are 10 and 30, and the last symbol gets 216.
Result<TansTable> read_sparse_table(std::span<const std::uint8_t> input, BitReader& r, unsigned l_bits) {
  const unsigned table_size = 1u << l_bits;
  const unsigned n = read_bits(r, 3) + 1;
  const unsigned delta_width = read_bits(r, 4);
  if (delta_width == 0 || delta_width > l_bits) return fail();
  TansTable table;
  std::array<bool, 256> listed{};
  unsigned weight = 0, total = 0;
  for (unsigned i = 0; i < n; ++i) {
    OODLE_CHECK(refill(input, r));
    const unsigned symbol = read_bits(r, 8);
    if (listed[symbol]) return fail();
    listed[symbol] = true;
    weight += read_bits(r, delta_width);
    // Only the first increase can trip this; a later increase of 0 just repeats the previous
    // weight.
    if (weight == 0) return fail();
    add_weight(table, symbol, weight);
    total += weight;
  }
  OODLE_CHECK(refill(input, r));
  const unsigned last = read_bits(r, 8);
  if (listed[last]) return fail();
  // Checked before the subtraction below, which would wrap for a larger total.
  if (total >= table_size) return fail();
  const unsigned rest = table_size - total;
  // The last symbol must be at least as heavy as the heaviest listed one. Being above 1, its
  // weight can go straight into the weighted list.
  if (rest < weight || rest <= 1) return fail();
  table.weighted.push_back(last << 16 | rest);
  std::sort(table.single_symbols.begin(), table.single_symbols.end());
  // The symbol sits in the high bits, so a plain integer sort orders by symbol. The order matters,
  // since build_tans_lut places entries in list order.
  std::sort(table.weighted.begin(), table.weighted.end());
  return table;
}

Result<TansTable> read_rice_table(std::span<const std::uint8_t> input, BitReader& r, unsigned l_bits) {
  const unsigned table_size = 1u << l_bits;
  const unsigned q = read_bits(r, 3);
  const unsigned n = read_bits(r, 8) + 1;
  if (n == 1) return fail();
  const unsigned range_count = read_truncated_count(r, n);
  // One buffer for two uses: the first N values are for the weights, the RANGE_COUNT after them
  // describe the symbol ranges.
  std::array<std::uint8_t, 512> values{};
  ByteBitReader bytes = to_byte_reader(r);
  OODLE_CHECK(read_rice_values(input, bytes, std::span(values).first(n + range_count)));
  auto reader = to_bit_reader(input, bytes);
  if (!reader) return fail();
  r = *reader;
  auto ranges = read_symbol_ranges(input, r, n, std::span(values).subspan(n, range_count));
  if (!ranges) return fail();
  OODLE_CHECK(refill(input, r));

  TansTable table;
  unsigned average = 6, total = 0, i = 0;
  for (const SymbolRange& range : ranges->view()) {
    for (unsigned j = 0; j < range.count; ++j) {
      OODLE_CHECK(refill(input, r));
      const unsigned extra = q + values[i++];
      if (extra > 15) return fail();
      // Each step of the Rice value continues where the last one ended: with q = 2, value 0 reads
      // 2 bits for 0 to 3, and value 1 reads 3 bits for 4 to 11.
      unsigned x = read_bits(r, extra) + (1u << extra) - (1u << q);
      const unsigned quarter = average / 4;
      const unsigned limit = 2 * quarter;
      // Small values are distances from the running mean, odd ones below it and even ones above.
      // With quarter = 3, the values 0 to 6 become 3, 2, 4, 1, 5, 0, 6; larger ones stay as they
      // are, so no two collide.
      if (x <= limit) x = (x & 1) ? quarter - (x + 1) / 2 : quarter + x / 2;
      // AVERAGE is about four times the mean. The cap at LIMIT keeps one large weight from
      // dragging it far: from 6, an x of 2 or more moves it to 7.
      average = average + std::min(limit, x) - quarter;
      const unsigned weight = x + 1;
      // Refused as it comes: no table of L entries holds more, and the sum stays small.
      if (weight > table_size || total + weight > table_size)
        return fail("Expected {} == {}", total + weight, table_size);
      add_weight(table, range.first + j, weight);
      total += weight;
    }
  }
  OODLE_CHECK(expect_eq(total, table_size));
  return table;
}

// The memcpy permits any alignment. It copies in host byte order, so the value is little-endian on
// a little-endian host.
std::uint32_t load_le32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Bits are used from the low end of BUFFER, COUNT of them valid. POSITION is the next byte to load
// going forward, and one past the next byte going backward.
struct Stream {
  std::size_t position;
  std::uint32_t buffer;
  int count;
};

}  // namespace

Result<TansTable> read_tans_table(std::span<const std::uint8_t> input, BitReader& r, unsigned l_bits) {
  OODLE_CHECK(refill(input, r));
  if (read_bit(r) == 0) return read_sparse_table(input, r, l_bits);
  return read_rice_table(input, r, l_bits);
}

Result<void> build_tans_lut(const TansTable& table, unsigned l_bits, std::span<TansLutEntry> lut) {
  const unsigned size = 1u << l_bits;
  if (lut.size() != size || table.single_symbols.size() > size) return fail();
  const unsigned free = size - static_cast<unsigned>(table.single_symbols.size());
  // The slots below the single symbols form four regions, the first REM of them one slot longer.
  // With 256 slots and 3 singles, free is 253 and the regions start at 0, 64, 127 and 190.
  const unsigned q = free / 4, rem = free % 4;
  std::array<unsigned, 5> cursor{};
  cursor[1] = q + (rem > 0 ? 1 : 0);
  cursor[2] = cursor[1] + q + (rem > 1 ? 1 : 0);
  cursor[3] = cursor[2] + q + (rem > 2 ? 1 : 0);
  cursor[4] = free;
  const std::array<unsigned, 4> region_end{cursor[1], cursor[2], cursor[3], free};

  for (std::size_t i = 0; i < table.single_symbols.size(); ++i) {
    // A symbol of weight 1 says nothing about the next state, so its entry replaces the state with
    // l_bits fresh bits.
    lut[free + i] = TansLutEntry{
        .mask = size - 1, .base = 0, .bit_count = static_cast<std::uint8_t>(l_bits), .symbol = table.single_symbols[i]};
  }

  // Every write is checked against its cursor's region: a table whose weights do not sum to L (never one
  // that read_tans_table accepts) would otherwise spill into a neighbour.
  auto put = [&](unsigned j, const TansLutEntry& entry) -> bool {
    if (cursor[j] >= region_end[j]) return false;
    lut[cursor[j]++] = entry;
    return true;
  };

  // The weight placed so far; its low two bits tell which region takes the next slot, so that
  // slots are dealt to the regions in turn.
  unsigned sum = 0;
  for (const std::uint32_t packed : table.weighted) {
    const auto symbol = static_cast<std::uint8_t>(packed >> 16);
    const unsigned w = packed & 0xFFFF;
    if (w > 4) {
      // The slots of a symbol must together lead to each of the L states once. For w = 5 and L =
      // 256, b is 2 and z is 6: three slots read 6 bits from bases 64, 128 and 192, and two read 5
      // bits from bases 0 and 32.
      const unsigned b = static_cast<unsigned>(std::bit_width(w)) - 1;
      if (b >= l_bits) return fail();  // a weight of L or more leaves no room for a second symbol
      unsigned z = l_bits - b;
      TansLutEntry entry{.mask = (1u << z) - 1,
                         .base = static_cast<std::uint16_t>((w << z) & (size - 1)),
                         .bit_count = static_cast<std::uint8_t>(z),
                         .symbol = symbol};
      unsigned step = 1u << z;
      // How many slots still take the longer bit count; 8 - 5 = 3 for w = 5. A power of two gives
      // x = w, so its slots all read the same number of bits.
      unsigned x = (2u << b) - w;
      for (unsigned j = 0; j < 4; ++j) {
        // Region j's share of the w slots. With sum = 0 and w = 5 the shares are 2, 1, 1 and 1.
        const unsigned y = (w + ((sum - j - 1) & 3)) / 4;
        auto write = [&](unsigned count) -> bool {
          for (unsigned c = 0; c < count; ++c) {
            if (!put(j, entry)) return false;
            entry.base = static_cast<std::uint16_t>(entry.base + step);
          }
          return true;
        };
        if (x >= y) {
          if (!write(y)) return fail();
          x -= y;
        } else {
          if (!write(x)) return fail();
          // The longer slots run out inside this region: the rest read one bit less, with bases
          // starting again from 0 at half the step.
          z -= 1;
          entry.bit_count = static_cast<std::uint8_t>(z);
          entry.mask = (1u << z) - 1;
          step /= 2;
          entry.base = 0;
          if (!write(y - x)) return fail();
          // At least as large as all remaining shares together, so the switch to shorter slots
          // cannot happen twice.
          x = w;
        }
      }
    } else {
      const unsigned first = sum & 3;
      unsigned k = 0;
      for (unsigned j = 0; j < 4; ++j) {
        // Cursor j is one of the w starting at FIRST (modulo 4) when its distance from FIRST is below w.
        if (((j - first) & 3) >= w) continue;
        // For w = 3 and l_bits = 8, w + k runs over 3, 4 and 5: 7 bits from base 128, then 6 bits
        // from bases 0 and 64, which again covers all 256 states once.
        const unsigned bits = l_bits - static_cast<unsigned>(std::bit_width(w + k) - 1);
        if (!put(j, TansLutEntry{.mask = (1u << bits) - 1,
                                 .base = static_cast<std::uint16_t>(((w + k) << bits) & (size - 1)),
                                 .bit_count = static_cast<std::uint8_t>(bits),
                                 .symbol = symbol})) {
          return fail();
        }
        ++k;
      }
    }
    sum += w;
  }
  for (unsigned j = 0; j < 4; ++j) {
    // A region that is not full would leave table entries that this call never wrote.
    if (cursor[j] != region_end[j]) return fail();
  }
  return {};
}

Result<std::size_t> decode_tans_block(QuantumContext& context, Region region, std::size_t s, std::size_t payload_size,
                                      std::size_t destination, std::size_t decoded) {
  const std::span<const std::uint8_t> input = context.input;
  OODLE_CHECK(expect_le(8, payload_size));
  // The five final states are themselves the last five symbols, so a shorter output cannot be
  // coded.
  OODLE_CHECK(expect_le(5, decoded));
  const std::size_t e = s + payload_size;
  if (e > input.size() || e < s) return fail();
  auto reader = start_bit_reader(input, s, e);
  if (!reader) return fail();
  BitReader& r = *reader;
  if (read_bit(r) != 0) return fail();
  // L is 256 to 2048, which is why the tables below have room for 2048 entries.
  const unsigned l_bits = read_bits(r, 2) + 8;
  const unsigned size = 1u << l_bits;
  auto table = read_tans_table(input, r, l_bits);
  if (!table) return fail();
  const std::size_t h = header_end(r);
  OODLE_CHECK(expect_lt(h, e));

  std::array<TansLutEntry, 2048> storage;
  const std::span<TansLutEntry> lut(storage.data(), size);
  OODLE_CHECK(build_tans_lut(*table, l_bits, lut));

  // Covers the two words loaded at H and H + 4 and the one that ends at E.
  if (!range_fits(input.size(), h, 8) || e < 4) return fail();
  const std::uint8_t* const in = input.data();
  const std::uint32_t f_word = load_le32(in + h);
  // The swap puts the payload's last byte lowest, so the backward stream is also consumed from the
  // low bits up.
  const std::uint32_t b_word = std::byteswap(load_le32(in + e - 4));
  const unsigned mask = size - 1;
  std::array<std::uint32_t, 5> state{};
  state[0] = f_word & mask;
  state[1] = b_word & mask;
  state[2] = (f_word >> l_bits) & mask;
  state[3] = (b_word >> l_bits) & mask;
  // Bits left in each word after two states: 16 for l_bits = 8 but only 10 for 11, too few for the
  // fifth state. The next forward word is therefore joined on top.
  const unsigned t = 32 - 2 * l_bits;
  const std::uint32_t x = (f_word >> (2 * l_bits)) + (load_le32(in + h + 4) << t);
  state[4] = x & mask;
  // Whole unread bytes are given back so that fewer than 8 bits stay buffered. For l_bits = 11, tf
  // is 15: 33 bits are used, 7 remain of the byte at h + 4, and the position is h + 4 + 2 - 1 = h
  // + 5.
  const unsigned tf = (t | 24) - l_bits;
  Stream fwd{
      .position = h + 4 + (2 * l_bits - 1) / 8 - tf / 8, .buffer = x >> l_bits, .count = static_cast<int>(tf % 8)};
  Stream bwd{.position = e - 4 + t / 8, .buffer = b_word >> (2 * l_bits), .count = static_cast<int>(t % 8)};
  if (fwd.position > bwd.position) return fail();

  auto out_begin = destination_range(context, region, destination, decoded);
  if (!out_begin) return fail();
  // The hot loop keeps everything in plain locals: the byte stores may alias anything whose address is
  // taken, which would reload the streams and states after every symbol.
  std::uint8_t* out = *out_begin;
  // Stops five bytes early; the final states supply those.
  std::uint8_t* const out_end = out + decoded - 5;
  const TansLutEntry* const entries = lut.data();
  const std::size_t input_size = input.size();
  std::uint32_t s0 = state[0], s1 = state[1], s2 = state[2], s3 = state[3], s4 = state[4];
  std::size_t fpos = fwd.position, bpos = bwd.position;
  std::uint32_t fbuf = fwd.buffer, bbuf = bwd.buffer;
  // Never negative: a refill leaves 24 bits or more and a cycle takes at most 22 before the next.
  unsigned fcount = static_cast<unsigned>(fwd.count), bcount = static_cast<unsigned>(bwd.count);
  // Each entry as one word (symbol, bit count, base, mask from the low byte up), so that a step needs one
  // register per entry.
  std::array<std::uint64_t, 2048> words;
  for (unsigned i = 0; i < size; ++i) {
    words[i] = entries[i].symbol | static_cast<std::uint64_t>(entries[i].bit_count) << 8 |
               static_cast<std::uint64_t>(entries[i].base) << 16 | static_cast<std::uint64_t>(entries[i].mask) << 32;
  }
  const std::uint64_t* const packed = words.data();

// With 5 bits held, three bytes are taken and the count becomes 5 | 24 = 29. Bits of the fourth
// byte that also fit are loaded again later, and since they are equal the OR does no harm.
#define OODLE_TANS_REFILL_FORWARD()                      \
  do {                                                   \
    if (!range_fits(input_size, fpos, 4)) return fail(); \
    fbuf |= load_le32(in + fpos) << fcount;              \
    fpos += (31 - fcount) >> 3;                          \
    fcount |= 24;                                        \
  } while (0)
// Mirrors the forward refill: the four bytes below BPOS are swapped so that the nearest one comes
// first.
#define OODLE_TANS_REFILL_BACKWARD()                           \
  do {                                                         \
    if (bpos < 4 || bpos > input_size) return fail();          \
    bbuf |= std::byteswap(load_le32(in + bpos - 4)) << bcount; \
    bpos -= (31 - bcount) >> 3;                                \
    bcount |= 24;                                              \
  } while (0)
// A step takes the entry of its state loaded before the half-cycle began: the five loads then run ahead
// of the byte stores, which the compiler must otherwise assume may change the table.
#define OODLE_TANS_STEP(buf, count, st, entry)                                                                         \
  do {                                                                                                                 \
    const unsigned bits_ = static_cast<unsigned>((entry) >> 8) & 0xFF;                                                 \
    *out++ = static_cast<std::uint8_t>(entry);                                                                         \
    (count) -= bits_;                                                                                                  \
    (st) = ((buf) & static_cast<std::uint32_t>((entry) >> 32)) + (static_cast<std::uint32_t>((entry) >> 16) & 0xFFFF); \
    (buf) >>= bits_;                                                                                                   \
  } while (0)
// Valid for one half-cycle only, in which each state is stepped once; after that the states have
// changed and must be looked up again.
#define OODLE_TANS_LOAD() \
  const std::uint64_t e0 = packed[s0], e1 = packed[s1], e2 = packed[s2], e3 = packed[s3], e4 = packed[s4]
// The break stands outside the step's own do-while so that it leaves the decoding loop. As two
// statements, the macro needs a braced block around it.
#define OODLE_TANS_LAST(buf, count, st, entry) \
  OODLE_TANS_STEP(buf, count, st, entry);      \
  if (out == out_end) break

  // Whole cycles of ten symbols while they fit, then the last cycle symbol by symbol.
  while (out_end - out >= 10) {
    {
      OODLE_TANS_LOAD();
      OODLE_TANS_REFILL_FORWARD();
      OODLE_TANS_STEP(fbuf, fcount, s0, e0);
      OODLE_TANS_STEP(fbuf, fcount, s1, e1);
      OODLE_TANS_REFILL_FORWARD();
      OODLE_TANS_STEP(fbuf, fcount, s2, e2);
      OODLE_TANS_STEP(fbuf, fcount, s3, e3);
      OODLE_TANS_REFILL_FORWARD();
      OODLE_TANS_STEP(fbuf, fcount, s4, e4);
    }
    {
      // All five states now step again from the backward stream, so each state draws on the two
      // streams in turn.
      OODLE_TANS_LOAD();
      OODLE_TANS_REFILL_BACKWARD();
      OODLE_TANS_STEP(bbuf, bcount, s0, e0);
      OODLE_TANS_STEP(bbuf, bcount, s1, e1);
      OODLE_TANS_REFILL_BACKWARD();
      OODLE_TANS_STEP(bbuf, bcount, s2, e2);
      OODLE_TANS_STEP(bbuf, bcount, s3, e3);
      OODLE_TANS_REFILL_BACKWARD();
      OODLE_TANS_STEP(bbuf, bcount, s4, e4);
    }
  }
  // Fewer than ten symbols are left, so one pass is enough and a break ends it; with none left the
  // body is skipped.
  while (out < out_end) {
    {
      OODLE_TANS_LOAD();
      OODLE_TANS_REFILL_FORWARD();
      OODLE_TANS_LAST(fbuf, fcount, s0, e0);
      OODLE_TANS_LAST(fbuf, fcount, s1, e1);
      OODLE_TANS_REFILL_FORWARD();
      OODLE_TANS_LAST(fbuf, fcount, s2, e2);
      OODLE_TANS_LAST(fbuf, fcount, s3, e3);
      OODLE_TANS_REFILL_FORWARD();
      OODLE_TANS_LAST(fbuf, fcount, s4, e4);
    }
    OODLE_TANS_LOAD();
    OODLE_TANS_REFILL_BACKWARD();
    OODLE_TANS_LAST(bbuf, bcount, s0, e0);
    OODLE_TANS_LAST(bbuf, bcount, s1, e1);
    OODLE_TANS_REFILL_BACKWARD();
    OODLE_TANS_LAST(bbuf, bcount, s2, e2);
    OODLE_TANS_LAST(bbuf, bcount, s3, e3);
    OODLE_TANS_REFILL_BACKWARD();
    OODLE_TANS_LAST(bbuf, bcount, s4, e4);
  }
#undef OODLE_TANS_LAST
#undef OODLE_TANS_LOAD
#undef OODLE_TANS_STEP
#undef OODLE_TANS_REFILL_BACKWARD
#undef OODLE_TANS_REFILL_FORWARD

  // The streams must meet exactly once their whole unread bytes are handed back. With fcount = 26
  // and bcount = 25, three bytes each, fpos must be bpos + 6.
  if (fpos != bpos + fcount / 8 + bcount / 8) return fail();
  for (std::uint32_t st : {s0, s1, s2, s3, s4}) {
    // Each final state is written out as a byte, so a larger one cannot be a symbol.
    if (st > 255) return fail();
  }
  for (std::uint32_t st : {s0, s1, s2, s3, s4}) *out++ = static_cast<std::uint8_t>(st);
  return payload_size;
}

}  // namespace oodle::entropy
