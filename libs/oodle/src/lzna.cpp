#include "lzna.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "diagnostics.hpp"
#include "match_copy.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace oodle {
namespace {

constexpr LznaNibbleModel initial_nibble() {
  LznaNibbleModel m{};
  for (unsigned j = 0; j < 16; ++j) m.c[j] = static_cast<std::uint16_t>(0x800 * j);
  return m;
}

constexpr LznaEightModel initial_eight() {
  LznaEightModel m{};
  for (unsigned j = 0; j < 8; ++j) m.c[j] = static_cast<std::uint16_t>(0x1000 * j);
  return m;
}

template <typename T, std::size_t N>
void fill_all(T (&models)[N], const T& value) {
  std::fill(std::begin(models), std::end(models), value);
}

// The LZ state after a literal, by the state before it.
constexpr std::uint8_t kAfterLiteral[12] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 4, 5};

inline std::uint32_t load_le32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;  // little-endian host (asserted in quantum_context.hpp)
}

// Two interleaved 64-bit states; every step works on A, renormalises it and swaps the two. Running
// out of input sets a sticky failure and feeds zeros: every model index stays in range whatever the
// states hold, and the decode loop checks the flag once per token.
class Coder {
 public:
  explicit Coder(std::span<const std::uint8_t> input) : in_(input.data()), size_(input.size()) {}

  // A state header: a byte whose high nibble counts the big-endian bytes that follow (at most 8),
  // and whose low nibble is the state's low nibble.
  bool read_state(std::uint64_t& state) {
    if (pos_ >= size_) {
      debug_record("Expected {} <= {}", 1, 0);
      return false;
    }
    const std::uint8_t d = in_[pos_++];
    const unsigned n = d >> 4;
    if (n > 8) return false;
    if (size_ - pos_ < n) {
      debug_record("Expected {} <= {}", 1, 0);
      return false;
    }
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = (v << 8) | in_[pos_++];
    state = (v << 4) | (d & 0xF);
    return true;
  }

  void set_states(std::uint64_t a, std::uint64_t b) {
    a_ = a;
    b_ = b;
  }

  unsigned nibble(LznaNibbleModel& m) { return cdf_symbol<16, 0x7FD9>(m.c.data()); }
  unsigned eight(LznaEightModel& m) { return cdf_symbol<8, 0x7FE5>(m.c.data()); }

  // A bit whose model holds the probability of a 0 out of 1 << BITS.
  template <unsigned Bits>
  unsigned bit(LznaBitModel& m, unsigned shift) {
    constexpr std::uint64_t kOne = 1ull << Bits;
    const std::uint64_t t = a_ & (kOne - 1);
    const std::uint64_t p = m.p;
    const std::uint64_t scaled = p * (a_ >> Bits);
    // Written as selects: the bits of a stream are too mixed for a branch to guess.
    const bool one = t >= p;
    a_ = one ? a_ - p - scaled : scaled + t;
    m.p = static_cast<std::uint16_t>(one ? p - (p >> shift) : p + ((kOne - p) >> shift));
    renormalise();
    return one;
  }

  // N raw bits (0 to 28); a step like any other, also for 0 bits.
  std::uint32_t raw(unsigned n) {
    const auto value = static_cast<std::uint32_t>(a_ & ((1ull << n) - 1));
    a_ >>= n;
    renormalise();
    return value;
  }

  bool failed() const { return failed_; }
  std::size_t position() const { return pos_; }
  std::uint64_t a() const { return a_; }
  std::uint64_t b() const { return b_; }

 private:
  // A symbol of a cumulative model of N entries (an implicit c[N] = 0x8000), then the model's move:
  // every entry above the symbol goes 1/128 of the way (rounded down) towards TOP + 8 * j, every other
  // towards 8 * j. The entries rise strictly from c[0] = 0, stay at or above 8 * j and below 0x8000,
  // so the count of entries at or below t is the index of the first above it, and every difference
  // fits signed 16-bit lanes.
  template <unsigned N, int Top>
  unsigned cdf_symbol(std::uint16_t* c) {
    const auto t = static_cast<unsigned>(a_ & 0x7FFF);
#if defined(__SSE2__)
    const __m128i tv = _mm_set1_epi16(static_cast<short>(t));
    __m128i v[N / 8], above[N / 8];
    for (unsigned i = 0; i < N / 8; ++i) {
      v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 8 * i));
      above[i] = _mm_cmpgt_epi16(v[i], tv);
    }
    unsigned above_mask;
    if constexpr (N == 16) {
      above_mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(above[0], above[1])));
    } else {
      above_mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(above[0], _mm_setzero_si128())));
    }
    // The entries above t are a suffix: the first of them is the lowest set bit (N when none is).
    const unsigned sym = static_cast<unsigned>(std::countr_zero(above_mask | (1u << N))) - 1;
#else
    unsigned count = 0;
    for (unsigned j = 0; j < N; ++j) count += c[j] <= t;
    const unsigned sym = count - 1;
#endif
    const unsigned lo = c[sym];
    const unsigned hi = sym == N - 1 ? 0x8000u : c[sym + 1];
    a_ = (a_ >> 15) * (hi - lo) + t - lo;
#if defined(__SSE2__)
    const __m128i top = _mm_set1_epi16(static_cast<short>(Top));
    for (unsigned i = 0; i < N / 8; ++i) {
      const __m128i floor_target = _mm_setr_epi16(static_cast<short>(64 * i), static_cast<short>(64 * i + 8),
                                                  static_cast<short>(64 * i + 16), static_cast<short>(64 * i + 24),
                                                  static_cast<short>(64 * i + 32), static_cast<short>(64 * i + 40),
                                                  static_cast<short>(64 * i + 48), static_cast<short>(64 * i + 56));
      const __m128i target = _mm_add_epi16(floor_target, _mm_and_si128(above[i], top));
      const __m128i moved = _mm_add_epi16(v[i], _mm_srai_epi16(_mm_sub_epi16(target, v[i]), 7));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(c + 8 * i), moved);
    }
#else
    for (unsigned j = 0; j < N; ++j) {
      const int e = c[j];
      const int target = e > static_cast<int>(t) ? Top + 8 * static_cast<int>(j) : 8 * static_cast<int>(j);
      c[j] = static_cast<std::uint16_t>(e + ((target - e) >> 7));  // floor division by 128
    }
#endif
    renormalise();
    return sym;
  }

  void renormalise() {
    if (a_ <= 0x7FFFFFFF) {
      if (size_ - pos_ >= 4) {
        a_ = (a_ << 32) | load_le32(in_ + pos_);
        pos_ += 4;
      } else {
        run_out();
      }
    }
    std::swap(a_, b_);
  }

  // Out of line: the record's arguments would give every renormalisation a stack frame of its own,
  // which a sanitizer build pays for on each symbol.
  [[gnu::noinline, gnu::cold]] void run_out() {
    if (!failed_) debug_record("Expected {} <= {}", 4, size_ - pos_);
    failed_ = true;
    a_ <<= 32;
  }

  const std::uint8_t* in_;
  std::size_t size_;
  std::size_t pos_ = 0;
  std::uint64_t a_ = 0;
  std::uint64_t b_ = 0;
  bool failed_ = false;
};

unsigned decode_literal(Coder& coder, LznaLiteralSet& set, unsigned match_byte) {
  const unsigned u = coder.nibble(set.upper[match_byte >> 4]);
  LznaNibbleModel& low = u == (match_byte >> 4) ? set.lower[match_byte & 15] : set.mismatch[u];
  return u * 16 + coder.nibble(low);
}

// The high part of a distance from its bit count N, with the set's second- and third-level models.
template <std::size_t M>
std::uint64_t decode_high_part(Coder& coder, unsigned n, LznaBitModel (&second)[M], LznaBitModel (&third)[2][M]) {
  if (n == 0) return 0;
  const unsigned b = coder.bit<14>(second[n - 1], 6);
  std::uint64_t v = b + 2;
  if (n > 1) v = 2 * v + coder.bit<14>(third[b][n - 1], 6);
  if (n > 2) v = (v << (n - 2)) + coder.raw(n - 2);
  return v - 1;
}

std::uint64_t decode_low_bits(Coder& coder, LznaState& s, std::uint64_t h) {
  LznaLowBits& set = s.low_bits[h == 0 ? 1 : 0];
  const unsigned e = coder.bit<14>(set.bit, 6);
  const unsigned g = coder.nibble(set.nibble[e]);
  return 32 * h + 2 * g + e + 1;
}

std::uint64_t decode_near_distance(Coder& coder, LznaState& s, unsigned f) {
  LznaNearDistance& set = s.near[f];
  const unsigned n = coder.nibble(set.nibble);
  return decode_low_bits(coder, s, decode_high_part(coder, n, set.second, set.third));
}

std::uint64_t decode_far_distance(Coder& coder, LznaState& s) {
  LznaFarDistance& set = s.far;
  unsigned n = coder.nibble(set.low);
  if (n == 15) n = 15 + coder.nibble(set.high);
  return decode_low_bits(coder, s, decode_high_part(coder, n, set.second, set.third));
}

std::size_t decode_length_value(Coder& coder, LznaLengthModels& set, std::size_t p) {
  const unsigned r = coder.nibble(set.first[p % 4]);
  if (r < 12) return r;
  unsigned q = coder.nibble(set.second);
  if (q == 15) q = 15 + coder.nibble(set.third);
  std::size_t extra;
  if (q == 0) {
    extra = coder.raw(0);
  } else {
    const unsigned s = (q - 1) >> 1;
    const std::size_t base = (static_cast<std::size_t>(2 | ((q - 1) & 1)) << s) - 1;
    extra = base + coder.raw(s);
  }
  return r + 4 * extra;
}

// Takes rep[i] out and puts it first.
void move_to_front(std::array<std::uint32_t, 4>& rep, unsigned i) {
  const std::uint32_t d = rep[i];
  for (unsigned j = i; j > 0; --j) rep[j] = rep[j - 1];
  rep[0] = d;
}

void push_front(std::array<std::uint32_t, 4>& rep, std::uint32_t d) {
  rep[3] = rep[2];
  rep[2] = rep[1];
  rep[1] = rep[0];
  rep[0] = d;
}

}  // namespace

LznaState new_lzna_state() {
  LznaState s{};
  const LznaNibbleModel nibble = initial_nibble();
  const LznaEightModel eight = initial_eight();
  const LznaBitModel bit{0x2000};
  for (LznaLiteralSet& set : s.literals) {
    fill_all(set.upper, nibble);
    fill_all(set.lower, nibble);
    fill_all(set.mismatch, nibble);
  }
  fill_all(s.match_kind, nibble);
  fill_all(s.literal_flag, LznaBitModel{0x1000});
  for (auto& row : s.recent_short_length) fill_all(row, eight);
  for (auto& row : s.short_match_flag) fill_all(row, bit);
  for (LznaNearDistance& set : s.near) {
    set.nibble = nibble;
    fill_all(set.second, bit);
    for (auto& row : set.third) fill_all(row, bit);
  }
  s.far.low = nibble;
  s.far.high = nibble;
  fill_all(s.far.second, bit);
  for (auto& row : s.far.third) fill_all(row, bit);
  for (LznaLowBits& set : s.low_bits) {
    set.bit = bit;
    fill_all(set.nibble, nibble);
  }
  for (LznaLengthModels& set : s.lengths) {
    fill_all(set.first, nibble);
    set.second = nibble;
    set.third = nibble;
  }
  s.medium_length = eight;
  s.rep = {1, 1, 1, 1};
  return s;
}

Result<std::size_t> decode_lzna(std::span<const std::uint8_t> compressed, std::span<std::uint8_t> output,
                                std::size_t start, std::size_t end, LznaState& state) {
  if (start > end || end > output.size() || end < 8) return fail();
  std::array<std::uint32_t, 4>& rep = state.rep;

  // A latest distance that has grown far is likely stale at a new quantum: prefer a nearer one.
  if (rep[0] >= 0xC000) {
    unsigned i = 1;
    while (i < 4 && rep[i] >= 0xC000) ++i;
    if (i < 4) {
      move_to_front(rep, i);
    } else {
      push_front(rep, 4);
    }
  }

  Coder coder(compressed);
  std::uint64_t a = 0, b = 0;
  if (!coder.read_state(a) || !coder.read_state(b)) return fail();
  coder.set_states(a, b);

  std::uint8_t* const out = output.data();
  std::size_t p = start;
  if (start == 0) {
    out[0] = coder.raw(1) ? 0 : static_cast<std::uint8_t>(decode_literal(coder, state.literals[0], 0));
    p = 1;
  }

  unsigned lz = 5;
  const std::size_t stop = end - 8;
  while (p < stop) {
    if (coder.failed()) return fail();
    if (rep[0] > p) return fail();
    const unsigned match_byte = out[p - rep[0]];
    const unsigned context = lz * 8 + p % 8;
    if (coder.bit<13>(state.literal_flag[context], 5) == 0) {
      out[p] = static_cast<std::uint8_t>(decode_literal(coder, state.literals[p % 4], match_byte));
      ++p;
      lz = kAfterLiteral[lz];
      continue;
    }
    const unsigned kind = coder.nibble(state.match_kind[context]);
    std::size_t length;
    std::uint64_t distance;
    switch (kind) {
      case 0:
        out[p++] = static_cast<std::uint8_t>(match_byte);
        lz = lz < 7 ? 9 : 11;
        continue;
      case 1: {
        const unsigned f = coder.bit<14>(state.short_match_flag[lz][p % 4], 4);
        length = f + 3;
        distance = decode_near_distance(coder, state, f);
        lz = lz < 7 ? 7 : 10;
        break;
      }
      case 2:
        length = coder.eight(state.medium_length) + 5;
        distance = decode_far_distance(coder, state);
        lz = lz < 7 ? 7 : 10;
        break;
      case 3:
        length = decode_length_value(coder, state.lengths[1], p) + 13;
        distance = decode_far_distance(coder, state);
        lz = lz < 7 ? 7 : 10;
        break;
      default: {
        unsigned slot;
        if (kind >= 12) {
          slot = kind - 12;
          length = 2;
        } else {
          slot = (kind - 4) / 2;
          length = kind % 2 == 0 ? coder.eight(state.recent_short_length[slot][p % 4]) + 3
                                 : decode_length_value(coder, state.lengths[0], p) + 11;
        }
        distance = rep[slot];
        move_to_front(rep, slot);
        lz = lz < 7 ? 8 : 11;
        break;
      }
    }
    if (kind >= 1 && kind <= 3) {
      // Distances beyond 32 bits cannot be kept; no output of such a size exists to reach.
      if (distance > p || distance > 0xFFFFFFFFu) return fail();
      push_front(rep, static_cast<std::uint32_t>(distance));
    }
    if (distance == 0 || distance > p || length > end - p) return fail();
    copy_match_unchecked(out, p, static_cast<std::size_t>(distance), length);
    p += length;
  }
  if (coder.failed()) return fail();
  if (p != stop) return fail("Expected {} == {}", p, stop);
  const auto a32 = static_cast<std::uint32_t>(coder.a());
  const auto b32 = static_cast<std::uint32_t>(coder.b());
  std::memcpy(out + stop, &a32, 4);
  std::memcpy(out + stop + 4, &b32, 4);
  return coder.position();
}

LznaModel::LznaModel() : state(built_once<new_lzna_state>()) {}

std::unique_ptr<ModelState> new_lzna_model() { return std::make_unique<LznaModel>(); }

Result<std::size_t> decode_lzna_quantum(std::span<const std::uint8_t> compressed, std::span<std::uint8_t> output,
                                        std::size_t start, std::size_t end, ModelState& state) {
  return decode_lzna(compressed, output, start, end, static_cast<LznaModel&>(state).state);
}

}  // namespace oodle
