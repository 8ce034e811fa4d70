/*
 * Decodes one quantum into its part of the output. The first bytes set up two coder states; then
 * each token is a delta literal or a match, drawn from models chosen by output position, and the
 * quantum ends with the two states themselves as its last four bytes. Models, recent distances and
 * the last distance live in BitknitState and carry over to the next quantum, so quanta must be
 * decoded in order with the same state.
 */
#include "bitknit.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "diagnostics.hpp"
#include "match_copy.hpp"

namespace oodle {
namespace {

template <unsigned N, unsigned K>
void build_lookup(BitknitFrequencyModel<N, K>& m) {
  using Model = BitknitFrequencyModel<N, K>;
  unsigned f = 0;
  for (unsigned i = 0; i < N; ++i) {
    // e counts the slots whose first value lies below this symbol's upper bound, so a slot names
    // the symbol its first value falls in. With K = 6 and a bound of 123, slots 0 and 1 (values 0
    // and 64) get symbol 0; the search in symbol() steps on for 123 to 127.
    const unsigned e = std::min<unsigned>(((static_cast<unsigned>(m.a[i + 1]) - 1) >> K) + 1, Model::kLookupSize);
    for (; f < e; ++f) m.lookup[f] = static_cast<std::uint16_t>(i);
  }
}

template <unsigned N, unsigned K>
BitknitFrequencyModel<N, K> initial_model(unsigned (*bound)(unsigned)) {
  BitknitFrequencyModel<N, K> m{};
  for (unsigned i = 0; i <= N; ++i) m.a[i] = static_cast<std::uint16_t>(bound(i));
  m.freq.fill(1);
  m.counter = 1024;
  build_lookup(m);
  return m;
}

inline std::uint16_t load_le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Two interleaved 32-bit states; every step works on A, renormalises it and swaps the two. Running out
// of input sets a sticky failure and feeds zeros: every model index stays in range whatever the states
// hold, and the decode loop checks the flag once per token.
class Coder {
 public:
  explicit Coder(std::span<const std::uint8_t> input) : in_(input.data()), size_(input.size()) {}

  // The next 16-bit number straight from the input, outside the coder states.
  std::uint32_t read16() {
    if (size_ - pos_ < 2) {
      failed_ = true;
      return 0;
    }
    const std::uint16_t v = load_le16(in_ + pos_);
    pos_ += 2;
    return v;
  }

  template <unsigned N, unsigned K>
  unsigned symbol(BitknitFrequencyModel<N, K>& m) {
    using Model = BitknitFrequencyModel<N, K>;
    const std::uint32_t v = a_ & 0x7FFF;
    unsigned s = m.lookup[v >> K];
    while (m.a[s + 1] <= v) {
      if (s == N - 1) {
        // Unreachable while the bounds end at 0x8000; kept so a broken model cannot index past them.
        if (!failed_) debug_record("Expected {} < {}", s + 2, N + 1);
        failed_ = true;
        break;
      }
      ++s;
    }
    const std::uint32_t lo = m.a[s];
    // Uses the bounds the symbol was found with, so it must come before the adaptation below.
    a_ = (a_ >> 15) * (m.a[s + 1] - lo) + v - lo;
    m.freq[s] = static_cast<std::uint16_t>(m.freq[s] + 31);
    if (--m.counter == 0) {
      m.counter = 1024;
      m.freq[s] = static_cast<std::uint16_t>(m.freq[s] + Model::kBonus);
      std::uint32_t sum = 0;
      for (unsigned j = 0; j < N; ++j) {
        sum += m.freq[j];
        // Moves the bound halfway to the running sum. The sum ends at 0x8001, so the last bound
        // stays 0x8000; as every frequency is at least 1, the bounds keep rising and no symbol's
        // range becomes empty.
        m.a[j + 1] = static_cast<std::uint16_t>((m.a[j + 1] + sum) / 2);
      }
      m.freq.fill(1);
      build_lookup(m);
    }
    renormalise();
    return s;
  }

  // N raw bits (0 to 15); a step like any other, also for 0 bits.
  std::uint32_t raw(unsigned n) {
    const std::uint32_t value = a_ & ((1u << n) - 1);
    a_ >>= n;
    renormalise();
    return value;
  }

  void renormalise() {
    if (a_ <= 0xFFFF) a_ = (a_ << 16) | read16();
    // The swap happens even when nothing was loaded, so the number and order of coder steps decide
    // which state the next one uses.
    std::swap(a_, b_);
  }

  void set_states(std::uint32_t a, std::uint32_t b) {
    a_ = a;
    b_ = b;
  }
  bool failed() const { return failed_; }
  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return size_ - pos_; }
  std::uint32_t a() const { return a_; }
  std::uint32_t b() const { return b_; }

 private:
  const std::uint8_t* in_;
  std::size_t size_;
  std::size_t pos_ = 0;
  std::uint32_t a_ = 0;
  std::uint32_t b_ = 0;
  bool failed_ = false;
};

}  // namespace

BitknitState new_bitknit_state() {
  BitknitState s{};
  s.recent.fill(1);
  // The first 264 symbols share 32732 about evenly; the last 36 get a width of 1.
  const auto literal =
      initial_model<300, 6>([](unsigned i) -> unsigned { return i < 264 ? 32732 * i / 264 : 32468 + i; });
  const auto low = initial_model<40, 9>([](unsigned i) -> unsigned { return 32768 * i / 40; });
  std::fill(std::begin(s.literals), std::end(s.literals), literal);
  std::fill(std::begin(s.distance_low), std::end(s.distance_low), low);
  s.distance_bits = initial_model<21, 9>([](unsigned i) -> unsigned { return 32768 * i / 21; });
  s.last_distance = 1;
  // Place i names slot i at the start.
  s.recent_order = 0xFAC688;
  return s;
}

Result<std::size_t> decode_bitknit(std::span<const std::uint8_t> compressed, std::span<std::uint8_t> output,
                                   std::size_t start, std::size_t end, BitknitState& state) {
  if (start > end || end > output.size()) return fail();
  if (compressed.size() < 4) return fail();
  std::uint32_t v;
  std::memcpy(&v, compressed.data(), 4);
  // Not a quantum of this codec: nothing consumed, which the block stream refuses.
  if (v < 0x10000) return 0;

  Coder coder(compressed.subspan(4));
  const unsigned n = v & 0xF;
  std::uint32_t a = v >> 4;
  if (v <= 0xFFFFF) a = (a << 16) | coder.read16();
  std::uint32_t first = a >> n;
  if (first <= 0xFFFF) first = (first << 16) | coder.read16();
  const std::uint32_t w = coder.read16();
  const std::uint32_t mask = (1u << (n + 16)) - 1;  // n + 16 is at most 31
  // Holds a leading 1, the low n bits of a that the first state dropped, then the 16 bits of w, so
  // it is at least 0x10000.
  const std::uint32_t second = (1u << (n + 16)) | (((a << 16) | w) & mask);
  if (coder.failed()) return fail();
  coder.set_states(first, second);

  // The shortest quantum holds the two final 16-bit states, after the first byte if it starts the output.
  if (end - start < (start == 0 ? 5u : 4u)) return fail();

  std::uint8_t* const out = output.data();
  std::size_t p = start;
  if (start == 0) {
    out[0] = static_cast<std::uint8_t>(coder.raw(8));
    p = 1;
  }

  std::array<std::uint32_t, 8>& recent = state.recent;
  std::uint32_t order = state.recent_order;
  std::uint32_t last = state.last_distance;
  while (p + 4 < end) {
    if (coder.failed()) return fail();
    unsigned s = coder.symbol(state.literals[p % 4]);
    if (s < 256) {
      if (last > p) return fail("[_; {}][{} - {}]", end, p, last);
      // The sum is taken modulo 256: s = 200 on an earlier byte of 100 gives 44.
      out[p] = static_cast<std::uint8_t>(s + out[p - last]);
      ++p;
      continue;
    }
    if (s >= 288) {
      const unsigned nb = s - 287;
      // Long lengths double their range with each symbol: 289 reads 2 bits, and a raw 3 makes s =
      // 293, length 39.
      s = (1u << nb) + coder.raw(nb) + 286;
    }
    const std::size_t length = s - 254;

    const unsigned d = coder.symbol(state.distance_low[p % 4]);
    std::uint32_t distance;
    if (d < 8) {
      const unsigned slot = (order >> (3 * d)) & 7;
      distance = recent[slot];
      const std::uint32_t below = (1u << (3 * d)) - 1;
      const std::uint32_t through = (1u << (3 * d + 3)) - 1;
      // Moves the slot to the front and the places before it back by one: slots 0, 1, 2, 3 with d
      // = 2 become 2, 0, 1, 3.
      order = (order & ~through) | ((order & below) << 3) | slot;
    } else {
      const unsigned nb = coder.symbol(state.distance_bits);
      std::uint32_t r = coder.raw(nb & 15);
      if (nb >= 16) r = (r << 16) | coder.read16();
      // d runs from 8 to 39 here, so the smallest distance is 1. For nb = 1, r = 1 and d = 10 it
      // is 64 + 32 + 10 - 39 = 67.
      distance = (32u << nb) + (r << 5) + d - 39;
      const unsigned slot6 = (order >> 18) & 7;
      const unsigned slot7 = (order >> 21) & 7;
      // A new distance enters at place 6, not at the front. The old one there must first move to
      // place 7, whose distance is dropped.
      recent[slot7] = recent[slot6];
      recent[slot6] = distance;
    }
    if (coder.failed()) return fail();
    if (distance > p) return fail("Expected {} <= {}", distance, p);
    if (length > end - p) return fail("Expected {} <= {}", p + length, end);
    if (distance == 0) return fail();
    copy_match_unchecked(out, p, distance, length);
    p += length;
    last = distance;
  }
  if (coder.failed()) return fail();
  // A match may run into the last four bytes, which belong to the final states; such a quantum is
  // refused here.
  if (p + 4 != end) return fail();
  const auto a16 = static_cast<std::uint16_t>(coder.a());
  const auto b16 = static_cast<std::uint16_t>(coder.b());
  std::memcpy(out + p, &a16, 2);
  std::memcpy(out + p + 2, &b16, 2);
  // Stored on success only, whereas the models and recent distances have changed in place, so a
  // state is not consistent after a failure.
  state.recent_order = order;
  state.last_distance = last;
  return coder.position() + 4;
}

BitknitModel::BitknitModel() : state(built_once<new_bitknit_state>()) {}

std::unique_ptr<ModelState> new_bitknit_model() { return std::make_unique<BitknitModel>(); }

// The state must be a BitknitModel, as new_bitknit_model makes it; the cast does not check.
Result<std::size_t> decode_bitknit_quantum(std::span<const std::uint8_t> compressed, std::span<std::uint8_t> output,
                                           std::size_t start, std::size_t end, ModelState& state) {
  return decode_bitknit(compressed, output, start, end, static_cast<BitknitModel&>(state).state);
}

}  // namespace oodle
