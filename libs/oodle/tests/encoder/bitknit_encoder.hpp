/*
 * Turns bytes into quanta coded with two alternating states. A quantum is parsed front to back
 * while the caller's Model is updated, and each modelled step stores the interval its symbol had
 * at that moment. The steps are then coded last to first, and the resulting states and 16-bit
 * words are written out. The Model carries over between quanta, so they must be coded in stream
 * order with the same Model, begun by fresh().
 */
#pragma once
// Test-only BitKnit encoder: a greedy or random parse, the adaptive frequency models run forward over
// it, then the recorded steps coded in reverse (lzna_bitknit_common.hpp). Written from the format's
// description, sharing no code with the decoder (it needs no lookup tables at all).
//
//   Bytes stream = oodle_test::bitknit_stream(data, {.random_seed = 7});
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "lzna_bitknit_common.hpp"

namespace oodle_test {

class BitknitEncoder {
 public:
  template <unsigned N>
  struct Frequencies {
    // Symbol s owns the interval from bound[s] to bound[s + 1] out of 32768. freq gathers counts
    // on the side and changes bound only when left, the number of symbols until the next rebuild,
    // reaches 0.
    std::array<std::uint32_t, N + 1> bound;
    std::array<std::uint32_t, N> freq;
    unsigned left = 1024;
  };

  struct Model {
    Frequencies<300> literal[4];
    Frequencies<40> low[4];
    Frequencies<21> bits;
    // Eight recent distances. They stay in their slots while order is permuted, so moving one to
    // the front copies no distances.
    std::array<std::uint32_t, 8> slot;
    std::uint32_t last;
    std::array<unsigned, 8> order;  // order[place] = slot
  };

  static Model fresh() {
    Model m;
    Frequencies<300> lit;
    // The first 264 symbols share 32732, about 124 each, and the last 36 get a width of 1, which
    // together makes 32768.
    for (unsigned i = 0; i <= 300; ++i) lit.bound[i] = i < 264 ? 32732 * i / 264 : 32468 + i;
    lit.freq.fill(1);
    Frequencies<40> low;
    for (unsigned i = 0; i <= 40; ++i) low.bound[i] = 32768 * i / 40;
    low.freq.fill(1);
    for (unsigned i = 0; i < 4; ++i) {
      m.literal[i] = lit;
      m.low[i] = low;
    }
    for (unsigned i = 0; i <= 21; ++i) m.bits.bound[i] = 32768 * i / 21;
    m.bits.freq.fill(1);
    m.slot.fill(1);
    m.last = 1;
    for (unsigned i = 0; i < 8; ++i) m.order[i] = i;
    return m;
  }

  static std::optional<Bytes> quantum(Model& m, std::span<const std::uint8_t> data, std::size_t start, std::size_t end,
                                      MatchFinder& finder, std::mt19937_64* random, unsigned depth) {
    // Four bytes travel in the final states, and the first quantum also needs its raw opening
    // byte, hence 5. The check comes before the model is touched, so a refusal leaves it
    // unchanged.
    if (end - start < (start == 0 ? 5u : 4u)) return std::nullopt;
    BitknitEncoder e(m);
    std::size_t p = start;
    if (start == 0) {
      // The very first byte has no earlier byte to be a difference from, so it goes out as 8 plain
      // bits.
      e.steps_.push_back(raw_step(data[0], 8));
      p = 1;
    }
    const std::size_t stop = end - 4;
    while (p < stop) {
      // 8223 is the longest length that length() can code: 8223 + 254 - 286 = 8191 has 13 bits,
      // which gives symbol 287 + 12 = 299, the last one.
      const std::size_t max_length = std::min<std::size_t>(stop - p, 8223);
      finder.insert_to(p);
      std::size_t best_place = 0, best_length = 0;
      std::vector<unsigned> places;
      for (unsigned place = 0; place < 8; ++place) {
        const std::size_t n = finder.match_length(p, m.slot[m.order[place]], max_length);
        if (n >= 2) places.push_back(place);
        if (n > best_length) best_length = n, best_place = place;
      }
      const MatchFinder::Match found = finder.find(p, max_length, depth);
      // Distances up to (64 << 20) - 32 fit the new-distance code.
      const bool found_fits = found.length >= 3 && found.distance + 31 < (1u << 26);

      enum Kind { Literal, Recent, New };
      std::vector<Kind> options{Literal};
      if (!places.empty()) options.push_back(Recent);
      if (found_fits) options.push_back(New);
      Kind kind;
      if (random != nullptr) {
        kind = options[pick(random, options.size())];
      } else if (best_length >= 2 && best_length + 1 >= found.length) {
        // A recent distance wins even when its match is one byte shorter, because its place costs
        // a single symbol and no distance bits.
        kind = Recent;
      } else {
        kind = found_fits ? New : Literal;
      }

      if (kind == Literal) {
        // A literal is coded as its difference, modulo 256, from the byte one last-used distance
        // back.
        e.symbol(m.literal[p % 4], (data[p] - data[p - m.last]) & 0xFF);
        ++p;
        continue;
      }
      std::size_t length, distance;
      unsigned place = 0;
      if (kind == Recent) {
        place = random != nullptr ? places[pick(random, places.size())] : best_place;
        const std::size_t n = finder.match_length(p, m.slot[m.order[place]], max_length);
        length = random != nullptr ? 2 + pick(random, n - 1) : n;
        distance = m.slot[m.order[place]];
      } else {
        length = random != nullptr ? 2 + pick(random, found.length - 1) : found.length;
        distance = found.distance;
      }
      e.length(p, length);
      if (kind == Recent) {
        e.symbol(m.low[p % 4], place);
        const unsigned slot = m.order[place];
        for (unsigned i = place; i > 0; --i) m.order[i] = m.order[i - 1];
        m.order[0] = slot;
      } else {
        e.new_distance(p, distance);
        // A new distance enters at place 6, not at the front; the distance from place 6 moves to
        // place 7 and the one there is dropped.
        m.slot[m.order[7]] = m.slot[m.order[6]];
        m.slot[m.order[6]] = static_cast<std::uint32_t>(distance);
      }
      m.last = static_cast<std::uint32_t>(distance);
      p += length;
    }
    // The decoder's last steps leave the final 4 bytes of the quantum in the low halves of its states.
    std::size_t coded = 0;
    for (const CodedStep& step : e.steps_) coded += !step.word;
    std::uint64_t states[2];
    // The states take turns over the coded steps, and raw words do not count as a turn. After an
    // odd number of steps state 1 is next, so it takes the first two tail bytes. The added 1 << 16
    // puts the state at or above its lower limit.
    states[coded % 2] = (1u << 16) | get_le(data, stop, 2);
    states[(coded + 1) % 2] = (1u << 16) | get_le(data, stop + 2, 2);
    const std::vector<std::uint64_t> words = ReverseCoder<32, 16>::encode(e.steps_, states);
    Bytes out = header(static_cast<std::uint32_t>(states[0]), static_cast<std::uint32_t>(states[1]));
    for (std::uint64_t word : words) put_le(out, word, 2);
    return out;
  }

  // The quantum's opening bytes for first states A and B (each in [1 << 16, 1 << 32)): a 32-bit word
  // holding B's bit count n and the top of A, then the 16-bit parts the decoder asks for.
  static Bytes header(std::uint32_t a, std::uint32_t b) {
    // The top bit of B is implied by n. For B = 0x51234, n is 2, low is 1 and 0x1234 follows as
    // the last 16-bit part.
    const unsigned n = static_cast<unsigned>(std::bit_width(b)) - 17;
    const std::uint32_t low = (b >> 16) & ((1u << n) - 1);
    std::uint64_t packed;  // the decoder's "a": A's top bits above B's n low bits
    std::optional<std::uint32_t> refill;
    if (n == 0 || a < (1ull << (32 - n))) {
      packed = (static_cast<std::uint64_t>(a) << n) | low;
    } else {
      packed = (static_cast<std::uint64_t>(a >> 16) << n) | low;
      refill = a & 0xFFFF;
    }
    Bytes out;
    // Four bits of the first word hold n, so packed has 28 left; a larger one sends its low 16
    // bits separately, ahead of the other parts.
    if (packed < (1u << 28)) {
      put_le(out, packed << 4 | n, 4);
    } else {
      put_le(out, (packed >> 16) << 4 | n, 4);
      put_le(out, packed & 0xFFFF, 2);
    }
    if (refill) put_le(out, *refill, 2);
    put_le(out, b & 0xFFFF, 2);
    return out;
  }

 private:
  explicit BitknitEncoder(Model& m) : m_(m) {}

  template <unsigned N>
  void symbol(Frequencies<N>& f, unsigned s) {
    // The interval is recorded before the counts change, because the decoder knows only the
    // symbols before this one.
    steps_.push_back({f.bound[s], f.bound[s + 1] - f.bound[s], 15, false});
    f.freq[s] += 31;
    if (--f.left == 0) {
      f.left = 1024;
      // The counts now sum to 0x8001: N ones, 1024 additions of 31 and this remainder (725 for N =
      // 300). The last bound stays (32768 + 32769) / 2 = 32768, and each interval keeps a width of
      // at least 1.
      f.freq[s] += 0x8001 - N - 1024 * 31;
      std::uint32_t sum = 0;
      for (unsigned j = 0; j < N; ++j) {
        sum += f.freq[j];
        f.bound[j + 1] = (f.bound[j + 1] + sum) / 2;
      }
      f.freq.fill(1);
    }
  }

  void length(std::size_t p, std::size_t length) {
    // Lengths 2 to 33 are symbols 256 to 287, just above the literals. Length 34 gives s = 288, so
    // symbol 288 and one extra bit of 0.
    const std::size_t s = length + 254;
    if (s < 288) {
      symbol(m_.literal[p % 4], static_cast<unsigned>(s));
      return;
    }
    const unsigned nb = static_cast<unsigned>(std::bit_width(s - 286)) - 1;
    symbol(m_.literal[p % 4], 287 + nb);
    steps_.push_back(raw_step(static_cast<std::uint32_t>(s - 286 - (1u << nb)), nb));
  }

  void new_distance(std::size_t p, std::size_t distance) {
    // Distance 100 gives y = 131: the low five bits 3 become symbol 11, past the 8 recent places,
    // and 131 >> 5 = 4 becomes nb = 2 with r = 0.
    const std::size_t y = distance + 31;
    const unsigned nb = static_cast<unsigned>(std::bit_width(y >> 5)) - 1;
    const auto r = static_cast<std::uint32_t>((y >> 5) - (1u << nb));
    symbol(m_.low[p % 4], static_cast<unsigned>(y & 31) + 8);
    symbol(m_.bits, nb);
    if (nb < 16) {
      steps_.push_back(raw_step(r, nb));
    } else {
      // With 16 bits or more, the upper ones go as a raw step and the low 16 as a whole word.
      steps_.push_back(raw_step(r >> 16, nb - 16));
      steps_.push_back({r & 0xFFFF, 0, 0, true});
    }
  }

  Model& m_;
  std::vector<CodedStep> steps_;
};

inline Bytes bitknit_stream(std::span<const std::uint8_t> data, const StreamOptions& options = {},
                            BitknitEncoder::Model* final = nullptr) {
  return encode_stream<BitknitEncoder>(kBitknit, data, options, final);
}

}  // namespace oodle_test
