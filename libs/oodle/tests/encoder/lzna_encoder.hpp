/*
 * Turns one quantum of input at a time into an LZNA payload for encode_stream(). quantum() parses
 * from left to right, and every token it chooses goes through the model's tables, which records
 * coded steps and adapts the tables in the same move, so steps must be produced in exactly the
 * order they are decoded. The last 8 bytes are not parsed: they become the closing coder states,
 * from which ReverseCoder works back to the opening states and the words in between. The model
 * carries over from quantum to quantum, while the step list and the literal/match state start
 * anew.
 */
#pragma once
// Test-only LZNA encoder: a greedy or random parse, the adaptive models run forward over it, then the
// recorded steps coded in reverse (lzna_bitknit_common.hpp). Written from the format's description,
// sharing no code with the decoder.
//
//   Bytes stream = oodle_test::lzna_stream(data, {.restarts = {0x40000}});
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "lzna_bitknit_common.hpp"

namespace oodle_test {

class LznaEncoder {
 public:
  template <std::size_t N>
  using Cdf = std::array<std::uint16_t, N>;  // c[0..N-1]; c[N] is 0x8000

  // The adaptive state that both sides must keep in step. Tables of 96 are indexed by lz_ * 8 +
  // position % 8, with lz_ in 0..11. It is a plain copyable value, which lets encode_stream() run
  // quantum() on a copy and drop that copy on failure.
  struct Model {
    Cdf<16> upper[4][16], lower[4][16], mismatch[4][16];
    Cdf<16> kind[96];
    std::uint16_t literal_flag[96];
    Cdf<8> recent_short[4][4];
    std::uint16_t short_flag[12][4];
    // The first entry serves new matches of length 3, the second those of length 4.
    struct Near {
      Cdf<16> nibble;
      std::uint16_t second[16], third[2][16];
    } near[2];
    struct Far {
      Cdf<16> low, high;
      std::uint16_t second[31], third[2][31];
    } far;
    struct LowBits {
      std::uint16_t bit;
      Cdf<16> nibble[2];
    } low_bits[2];
    struct Lengths {
      Cdf<16> first[4], second, third;
    } lengths[2];
    Cdf<8> medium;
    std::uint32_t rep[4];
  };

  // Symbols start equally likely: entries lie 32768 / 16 = 2048 or 32768 / 8 = 4096 apart, and
  // flags start at half their scale, 8192 of 1 << 14, or 4096 for the 13-bit literal_flag. Model
  // has no default values, so a field added there must be set here too.
  static Model fresh() {
    Model m;
    Cdf<16> n16;
    Cdf<8> n8;
    for (unsigned j = 0; j < 16; ++j) n16[j] = static_cast<std::uint16_t>(j * 2048);
    for (unsigned j = 0; j < 8; ++j) n8[j] = static_cast<std::uint16_t>(j * 4096);
    auto fill = [](auto& array, auto value) { std::fill(std::begin(array), std::end(array), value); };
    for (unsigned s = 0; s < 4; ++s) {
      fill(m.upper[s], n16);
      fill(m.lower[s], n16);
      fill(m.mismatch[s], n16);
      fill(m.recent_short[s], n8);
    }
    fill(m.kind, n16);
    fill(m.literal_flag, std::uint16_t{4096});
    for (auto& row : m.short_flag) fill(row, std::uint16_t{8192});
    for (auto& set : m.near) {
      set.nibble = n16;
      fill(set.second, std::uint16_t{8192});
      for (auto& row : set.third) fill(row, std::uint16_t{8192});
    }
    m.far.low = m.far.high = n16;
    fill(m.far.second, std::uint16_t{8192});
    for (auto& row : m.far.third) fill(row, std::uint16_t{8192});
    for (auto& set : m.low_bits) {
      set.bit = 8192;
      fill(set.nibble, n16);
    }
    for (auto& set : m.lengths) {
      fill(set.first, n16);
      set.second = set.third = n16;
    }
    m.medium = n8;
    fill(m.rep, 1u);
    return m;
  }

  // It can answer nothing after M has already changed, since repair() and the tables work in
  // place; the caller has to pass a copy and keep it only on success.
  static std::optional<Bytes> quantum(Model& m, std::span<const std::uint8_t> data, std::size_t start, std::size_t end,
                                      MatchFinder& finder, std::mt19937_64* random, unsigned depth) {
    if (end < 8 || end - start < (start == 0 ? 9u : 8u)) return std::nullopt;
    LznaEncoder e(m);
    e.repair();
    std::size_t p = start;
    if (start == 0) {
      // No earlier byte exists to predict the first one, so a raw bit tells whether it is zero; if
      // not, it follows as a literal without a literal flag.
      if (data[0] == 0) {
        e.steps_.push_back(raw_step(1, 1));
      } else {
        e.steps_.push_back(raw_step(0, 1));
        e.literal(0, 0, data[0]);
      }
      p = 1;
    }
    const std::size_t stop = end - 8;
    while (p < stop) {
      if (m.rep[0] > p) return std::nullopt;  // the decoder could not form the match byte
      const unsigned match_byte = data[p - m.rep[0]];
      // The cap keeps matches out of the last 8 bytes, so the loop ends with p exactly at stop.
      const std::size_t max_length = stop - p;
      finder.insert_to(p);
      std::size_t rep_length[4];
      unsigned best_rep = 0;
      for (unsigned i = 0; i < 4; ++i) {
        rep_length[i] = finder.match_length(p, m.rep[i], max_length);
        if (rep_length[i] > rep_length[best_rep]) best_rep = i;
      }
      MatchFinder::Match found = finder.find(p, max_length, depth);
      // Lengths 3 and 4 exist only in the near form, which reaches 2097120 bytes back; from 5 on
      // the far form is used.
      if (found.length >= 3 && found.length < 5 && !near_fits(found.distance)) found.length = 0;

      enum Kind { Literal, RepeatByte, Recent, New };
      std::vector<Kind> options{Literal};
      if (data[p] == match_byte) options.push_back(RepeatByte);
      if (rep_length[best_rep] >= 2) options.push_back(Recent);
      if (found.length >= 3) options.push_back(New);
      Kind kind;
      if (random != nullptr) {
        kind = options[pick(random, options.size())];
      } else if (rep_length[best_rep] >= 2 && rep_length[best_rep] + 1 >= found.length) {
        // A recent match codes no distance, so it wins even when one byte shorter: 5 recent bytes
        // beat 6 new ones but lose to 7.
        kind = Recent;
      } else if (found.length >= 3) {
        kind = New;
      } else {
        kind = data[p] == match_byte ? RepeatByte : Literal;
      }

      switch (kind) {
        case Literal:
          e.literal(p, match_byte, data[p]);
          ++p;
          break;
        case RepeatByte:
          e.match_kind(p, 0);
          e.lz_ = e.lz_ < 7 ? 9 : 11;
          ++p;
          break;
        case Recent: {
          unsigned slot = best_rep;
          if (random != nullptr) {
            std::vector<unsigned> slots;
            for (unsigned i = 0; i < 4; ++i)
              if (rep_length[i] >= 2) slots.push_back(i);
            slot = slots[pick(random, slots.size())];
          }
          // For a match of 6 bytes pick() answers 0..4, so random lengths run from 2 to 6.
          const std::size_t length = random != nullptr ? 2 + pick(random, rep_length[slot] - 1) : rep_length[slot];
          e.recent_match(p, slot, length);
          p += length;
          break;
        }
        case New: {
          std::size_t length = found.length;
          if (random != nullptr) {
            length = 3 + pick(random, found.length - 2);
            // Shortening may land on a near-only length. The full length is at least 5 here,
            // because shorter matches at such a distance were dropped above.
            if (length < 5 && !near_fits(found.distance)) length = found.length;
          }
          e.new_match(p, found.distance, length);
          p += length;
          break;
        }
      }
    }
    // The decoder's last steps leave the final 8 bytes of the quantum in the low halves of its states.
    const std::size_t coded = e.steps_.size();
    // The state whose turn would come next holds the first four bytes: after 101 steps that is
    // states[1], and states[0] holds the last four. The bit set at 32 keeps both within the
    // coder's range of [1 << 31, 1 << 63).
    std::uint64_t states[2];
    states[coded % 2] = (1ull << 32) | get_le(data, stop, 4);
    states[(coded + 1) % 2] = (1ull << 32) | get_le(data, stop + 4, 4);
    const std::vector<std::uint64_t> words = ReverseCoder<63, 32>::encode(e.steps_, states);
    Bytes out = header(states[0], states[1]);
    for (std::uint64_t word : words) put_le(out, word, 4);
    return out;
  }

  // The quantum's opening bytes for first states A and B: per state, a byte holding the count of
  // big-endian bytes that follow and the state's low nibble, then the rest of the state.
  static Bytes header(std::uint64_t a, std::uint64_t b) {
    Bytes out;
    for (std::uint64_t state : {a, b}) {
      const std::uint64_t v = state >> 4;
      // States stay below 1 << 63, so the count is at most 8 and fits the upper nibble. State
      // 0x123456789 gives v = 0x12345678 and count 4, hence the bytes 49 12 34 56 78.
      const unsigned count = (std::bit_width(v) + 7) / 8;
      out.push_back(static_cast<std::uint8_t>(count << 4 | (state & 15)));
      for (unsigned i = count; i-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    return out;
  }

 private:
  explicit LznaEncoder(Model& m) : m_(m) {}

  // Distance D as its high part h and 5 low bits; the near form holds h + 1 below 1 << 16.
  static bool near_fits(std::size_t distance) { return ((distance - 1) >> 5) + 1 < (1u << 16); }

  // Must run before the quantum's first step, as the front distance picks the match byte. The
  // nearest entry below 0xC000 moves to the front: {0xD000, 0xE000, 100, 7} becomes {100, 0xD000,
  // 0xE000, 7}. If there is none, 4 goes in front and the oldest falls out.
  void repair() {
    std::uint32_t* rep = m_.rep;
    if (rep[0] < 0xC000) return;
    for (unsigned i = 1; i < 4; ++i) {
      if (rep[i] < 0xC000) {
        to_front(i);
        return;
      }
    }
    rep[3] = rep[2];
    rep[2] = rep[1];
    rep[1] = rep[0];
    rep[0] = 4;
  }

  void to_front(unsigned i) {
    const std::uint32_t d = m_.rep[i];
    for (; i > 0; --i) m_.rep[i] = m_.rep[i - 1];
    m_.rep[0] = d;
  }

  // The step is recorded from the table as it was before adapting, because a decoder looks the
  // symbol up first. Coding 3 with a fresh table of 16 records [6144, 8192); then entry 3 sinks to
  // 6096 and entry 4 rises to 8383, widening the symbol from 2048 to 2287.
  template <std::size_t N>
  void symbol(Cdf<N>& c, unsigned sym) {
    const unsigned lo = c[sym];
    const unsigned hi = sym + 1 < N ? c[sym + 1] : 0x8000u;
    steps_.push_back({lo, hi - lo, 15, false});
    const int top = N == 16 ? 0x7FD9 : 0x7FE5;
    for (unsigned j = 0; j < N; ++j) {
      // Entries above the symbol rise towards the top, the others sink towards 8 * j, by 1/128 of the
      // gap rounded down.
      const int target = j > sym ? top + 8 * static_cast<int>(j) : 8 * static_cast<int>(j);
      // Rises round towards zero, so they stop once the gap is under 128: entry 15 of 16 cannot
      // pass 32722, which leaves the last symbol at least 46 values wide.
      const int gap = target - c[j];
      const int step = gap >= 0 ? gap / 128 : -((-gap + 127) / 128);
      c[j] = static_cast<std::uint16_t>(c[j] + step);
    }
  }

  // P is the share of value 0. The shifts round down, so neither side can shrink to zero width,
  // which ReverseCoder would reject. With shift 5 and 13 bits, 4096 becomes 4224 after a 0 and
  // 3968 after a 1.
  void bit(std::uint16_t& p, unsigned value, unsigned shift, unsigned bits = 14) {
    const unsigned one = 1u << bits;
    if (value == 0) {
      steps_.push_back({0, p, static_cast<std::uint8_t>(bits), false});
      p = static_cast<std::uint16_t>(p + ((one - p) >> shift));
    } else {
      steps_.push_back({p, one - p, static_cast<std::uint8_t>(bits), false});
      p = static_cast<std::uint16_t>(p - (p >> shift));
    }
  }

  // The high nibble is predicted from the match byte's high nibble. Only if they agree does the
  // match byte's low nibble select the table for the low one; otherwise the high nibble just coded
  // does.
  void literal(std::size_t p, unsigned match_byte, unsigned byte) {
    const unsigned set = p % 4;
    if (p != 0) bit(m_.literal_flag[lz_ * 8 + p % 8], 0, 5, 13);
    const unsigned u = byte >> 4, l = byte & 15;
    symbol(m_.upper[set][match_byte >> 4], u);
    symbol(u == match_byte >> 4 ? m_.lower[set][match_byte & 15] : m_.mismatch[set][u], l);
    // Literals lead back to state 0 in at most three steps, for example 9, 6, 3, 0. The result is
    // below 7, which is how the match methods tell that a literal came before.
    static constexpr unsigned kNext[12] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 4, 5};
    if (p != 0) lz_ = kNext[lz_];
  }

  void match_kind(std::size_t p, unsigned kind) {
    bit(m_.literal_flag[lz_ * 8 + p % 8], 1, 5, 13);
    symbol(m_.kind[lz_ * 8 + p % 8], kind);
  }

  // Value 30 gives r = 14 and extra = 4, so w = 5 (binary 101): s = 1 and q = 3 code its top two
  // bits, and the remaining bit 1 goes out raw.
  void length_value(Model::Lengths& set, std::size_t p, std::size_t value) {
    if (value < 12) {
      symbol(set.first[p % 4], static_cast<unsigned>(value));
      return;
    }
    const unsigned r = 12 + ((value - 12) & 3);
    const std::size_t extra = (value - r) / 4;
    symbol(set.first[p % 4], r);
    if (extra == 0) {
      symbol(set.second, 0);
      // A step of zero bits leaves the state's value alone but still counts as a step, so it keeps
      // the two states alternating as the decoder expects.
      steps_.push_back(raw_step(0, 0));
      return;
    }
    const std::size_t w = extra + 1;
    const unsigned s = static_cast<unsigned>(std::bit_width(w)) - 2;
    const unsigned q = 2 * s + ((w >> s) & 1) + 1;
    if (q > 30) throw std::logic_error("length beyond the format");
    if (q < 15) {
      symbol(set.second, q);
    } else {
      symbol(set.second, 15);
      symbol(set.third, q - 15);
    }
    steps_.push_back(raw_step(static_cast<std::uint32_t>(w & ((1u << s) - 1)), s));
  }

  // Codes h + 1 below its leading bit: two adaptive bits, then the rest raw. Distance 1500 has h =
  // 46, so v = 47 and n = 5; top = 5 gives the bits 0 and 1, and 7 follows in 3 raw bits.
  // low_bits() then codes 27 as bit 1 and nibble 13.
  template <std::size_t M>
  void high_part(unsigned n, std::uint64_t h, std::uint16_t (&second)[M], std::uint16_t (&third)[2][M]) {
    if (n == 0) return;
    const std::uint64_t v = h + 1;  // in [1 << n, 2 << n)
    if (n == 1) {
      bit(second[0], static_cast<unsigned>(v - 2), 6);
      return;
    }
    const auto top = static_cast<unsigned>(v >> (n - 2));  // 4..7
    const unsigned b = (top >> 1) - 2;
    bit(second[n - 1], b, 6);
    bit(third[b][n - 1], top & 1, 6);
    if (n > 2) steps_.push_back(raw_step(static_cast<std::uint32_t>(v & ((1ull << (n - 2)) - 1)), n - 2));
  }

  void low_bits(std::uint64_t h, std::size_t distance) {
    auto& set = m_.low_bits[h == 0 ? 1 : 0];
    const unsigned low = (distance - 1) & 31;
    bit(set.bit, low & 1, 6);
    symbol(set.nibble[low & 1], low >> 1);
  }

  static unsigned bits_of(std::uint64_t h) { return h == 0 ? 0 : static_cast<unsigned>(std::bit_width(h + 1)) - 1; }

  void near_distance(unsigned f, std::size_t distance) {
    const std::uint64_t h = (distance - 1) >> 5;
    const unsigned n = bits_of(h);
    symbol(m_.near[f].nibble, n);
    high_part(n, h, m_.near[f].second, m_.near[f].third);
    low_bits(h, distance);
  }

  void far_distance(std::size_t distance) {
    const std::uint64_t h = (distance - 1) >> 5;
    const unsigned n = bits_of(h);
    if (n < 15) {
      symbol(m_.far.low, n);
    } else {
      symbol(m_.far.low, 15);
      symbol(m_.far.high, n - 15);
    }
    high_part(n, h, m_.far.second, m_.far.third);
    low_bits(h, distance);
  }

  void new_match(std::size_t p, std::size_t distance, std::size_t length) {
    const unsigned lz = lz_;
    if (length <= 4) {
      match_kind(p, 1);
      const unsigned f = static_cast<unsigned>(length - 3);
      bit(m_.short_flag[lz][p % 4], f, 4);
      near_distance(f, distance);
    } else if (length <= 12) {
      match_kind(p, 2);
      symbol(m_.medium, static_cast<unsigned>(length - 5));
      far_distance(distance);
    } else {
      match_kind(p, 3);
      length_value(m_.lengths[1], p, length - 13);
      far_distance(distance);
    }
    for (unsigned i = 3; i > 0; --i) m_.rep[i] = m_.rep[i - 1];
    m_.rep[0] = static_cast<std::uint32_t>(distance);
    lz_ = lz < 7 ? 7 : 10;
  }

  // Kinds 4 to 15 belong to the recent distances: 12 + slot for length 2, 4 + 2 * slot for 3 to
  // 10, 5 + 2 * slot for longer. The slot moves to the front only after its tables were used.
  void recent_match(std::size_t p, unsigned slot, std::size_t length) {
    if (length == 2) {
      match_kind(p, 12 + slot);
    } else if (length <= 10) {
      match_kind(p, 4 + 2 * slot);
      symbol(m_.recent_short[slot][p % 4], static_cast<unsigned>(length - 3));
    } else {
      match_kind(p, 5 + 2 * slot);
      length_value(m_.lengths[0], p, length - 11);
    }
    to_front(slot);
    lz_ = lz_ < 7 ? 8 : 11;
  }

  Model& m_;
  std::vector<CodedStep> steps_;
  // Below 7 after a literal or at the quantum's start. Matches set 7 or 10 (new distance), 8 or 11
  // (recent) or 9 or 11 (repeated byte), the larger value when a match came just before.
  unsigned lz_ = 5;
};

inline Bytes lzna_stream(std::span<const std::uint8_t> data, const StreamOptions& options = {},
                         LznaEncoder::Model* final = nullptr) {
  return encode_stream<LznaEncoder>(kLzna, data, options, final);
}

}  // namespace oodle_test
