#include "text/number.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "text/case.hpp"

namespace spokewright {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The products of the shortest-digit search need 128 bits (__extension__: outside ISO C++).
__extension__ typedef unsigned __int128 Uint128;

// "00" to "99", two characters each.
constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
    pairs[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

constexpr std::array<std::uint64_t, 20> kPowersOfTen = [] {
  std::array<std::uint64_t, 20> powers{};
  std::uint64_t power = 1;
  for (auto& p : powers) {
    p = power;
    power *= 10;  // wraps only after the last entry
  }
  return powers;
}();

// The number of decimal digits, 1 for zero: the bit width gives floor(log10) or one less, and one
// comparison settles which.
[[gnu::always_inline]] inline int decimal_length(std::uint64_t value) {
  const std::uint64_t odd = value | 1;  // same digit count, and a bit width of at least one
  const int guess = (std::bit_width(odd) * 1233) >> 12;
  return guess + (odd >= kPowersOfTen[static_cast<std::size_t>(guess)] ? 1 : 0);
}

[[gnu::always_inline]] inline void write_pair(char* at, std::uint32_t pair) {
  std::memcpy(at, &kDigitPairs[pair * 2], 2);
}

// Writes VALUE's digits so that the last ends just before END: the path for ten digits or more.
void write_digits_backward(char* end, std::uint64_t value) {
  while (value >= 100) {
    end -= 2;
    write_pair(end, static_cast<std::uint32_t>(value % 100));
    value /= 100;
  }
  if (value >= 10) {
    end -= 2;
    write_pair(end, static_cast<std::uint32_t>(value));
  } else {
    *--end = static_cast<char>('0' + value);
  }
}

// Up to nine digits, front to back, without a division: REST / 2^57 is the part of the value still
// to write, in [0, 1), and each step multiplies it by 100 (or 10) and takes the integer part as the
// next pair (or digit). An n-digit value starts as value x ceil(2^57 / 10^(n-1)), whose integer
// part is the first digit. Rounding the scale up makes REST too large by less than value / 2^57;
// after j more digits that error has grown by 10^j, and it must stay below 10^-(n-1-j), the least
// gap between the true remainder and the next whole step. Both come to value x 10^(n-1) < 2^57,
// which holds for n <= 9: 10^(2n-1) <= 10^17 < 2^57. REST x 100 stays below 2^64.
constexpr int kFixedBits = 57;
constexpr std::uint64_t kFixedMask = (std::uint64_t{1} << kFixedBits) - 1;
constexpr int kMaxFixedDigits = 9;

constexpr std::array<std::uint64_t, kMaxFixedDigits + 1> kFixedScale = [] {
  std::array<std::uint64_t, kMaxFixedDigits + 1> scale{};
  for (int n = 1; n <= kMaxFixedDigits; ++n) {
    const std::uint64_t power = kPowersOfTen[static_cast<std::size_t>(n - 1)];
    scale[static_cast<std::size_t>(n)] = ((std::uint64_t{1} << kFixedBits) + power - 1) / power;
  }
  return scale;
}();

// Writes the first digit of VALUE, which has N <= 9 digits, at AT; returns the rest for
// write_next_digits.
[[gnu::always_inline]] inline std::uint64_t write_first_digit(char* at, std::uint32_t value, int n) {
  const std::uint64_t fixed = value * kFixedScale[static_cast<std::size_t>(n)];
  *at = static_cast<char>('0' + (fixed >> kFixedBits));
  return fixed & kFixedMask;
}

// Writes the next COUNT (at most 8) digits of REST from AT; returns the end. Pairs first, then an
// odd last digit, entered at the count so that no loop counts.
[[gnu::always_inline]] inline char* write_next_digits(char* at, std::uint64_t& rest, int count) {
  const auto pair = [&] {
    rest *= 100;
    write_pair(at, static_cast<std::uint32_t>(rest >> kFixedBits));
    rest &= kFixedMask;
    at += 2;
  };
  const auto digit = [&] {
    rest *= 10;
    *at++ = static_cast<char>('0' + (rest >> kFixedBits));
    rest &= kFixedMask;
  };
  switch (count) {
    case 8:
      pair();
      [[fallthrough]];
    case 6:
      pair();
      [[fallthrough]];
    case 4:
      pair();
      [[fallthrough]];
    case 2:
      pair();
      break;
    case 7:
      pair();
      [[fallthrough]];
    case 5:
      pair();
      [[fallthrough]];
    case 3:
      pair();
      [[fallthrough]];
    case 1:
      digit();
      break;
    default:
      break;
  }
  return at;
}

// Writes the N digits of VALUE (N <= 9) from AT.
[[gnu::always_inline]] inline void write_digits(char* at, std::uint32_t value, int n) {
  std::uint64_t rest = write_first_digit(at, value, n);
  write_next_digits(at + 1, rest, n - 1);
}

// The shortest decimal that reads back as the same float, and among those the nearest to it (ties to
// an even last digit): magnitude = digits x 10^exponent, with at most nine digits. The interval of
// decimals that round to the float is scaled to the decimal power just below its width, and digits
// are dropped while the interval still holds a shorter one. The scaled bounds come from 61-bit
// truncations of 5^i and 2^k / 5^q, exact enough over binary32's exponent range that every float
// gets the digits an exact computation would.
struct ShortestDecimal {
  std::uint32_t digits;
  int exponent;
};

constexpr int kPow5Bits = 61;
constexpr int kPow5InverseBits = 59;

constexpr Uint128 power_of_five(int e) {
  Uint128 p = 1;
  for (int i = 0; i < e; ++i) p *= 5;
  return p;
}

constexpr int bit_length(Uint128 value) {
  int n = 0;
  for (; value != 0; value >>= 1) ++n;
  return n;
}

// floor(log2(5^e)) + 1, that is 5^e's bit length for e >= 1 (and 1 for e = 0), for 0 <= e <= 3528.
constexpr int pow5_bits(int e) { return static_cast<int>((static_cast<std::uint32_t>(e) * 1217359u) >> 19) + 1; }
// floor(log10(2^e)) for 0 <= e <= 1650, floor(log10(5^e)) for 0 <= e <= 2620.
constexpr int log10_pow2(int e) { return static_cast<int>((static_cast<std::uint32_t>(e) * 78913u) >> 18); }
constexpr int log10_pow5(int e) { return static_cast<int>((static_cast<std::uint32_t>(e) * 732923u) >> 20); }

// The tables' ranges follow from binary32's binary exponents, -151 to 102 after the shift by two
// below: q = log10_pow2(102) = 30 at most, and i + 1 = 151 - log10_pow5(151) + 1 = 47 at most.
constexpr int kPow5InverseCount = 31;
constexpr int kPow5Count = 48;

constexpr bool pow5_bits_is_exact() {
  for (int e = 1; e < kPow5Count; ++e) {
    if (pow5_bits(e) != bit_length(power_of_five(e))) return false;
  }
  return pow5_bits(0) == 1;
}
static_assert(pow5_bits_is_exact());

// 5^i scaled to 61 bits, truncated.
constexpr std::array<std::uint64_t, kPow5Count> kPow5 = [] {
  std::array<std::uint64_t, kPow5Count> table{};
  for (int i = 0; i < kPow5Count; ++i) {
    const Uint128 p = power_of_five(i);
    const int bits = bit_length(p);
    table[static_cast<std::size_t>(i)] =
        static_cast<std::uint64_t>(bits > kPow5Bits ? p >> (bits - kPow5Bits) : p << (kPow5Bits - bits));
  }
  return table;
}();

// floor(2^(pow5_bits(q) - 1 + 59) / 5^q) + 1: 1 / 5^q scaled to about 59 bits, rounded up.
constexpr std::array<std::uint64_t, kPow5InverseCount> kPow5Inverse = [] {
  std::array<std::uint64_t, kPow5InverseCount> table{};
  for (int q = 0; q < kPow5InverseCount; ++q) {
    const int shift = pow5_bits(q) - 1 + kPow5InverseBits;  // at most 128
    // 2^128 does not fit, but 2^128 - 1 has the same quotient: 5^q is odd and, there, above one.
    const Uint128 numerator = shift == 128 ? ~Uint128{0} : Uint128{1} << shift;
    table[static_cast<std::size_t>(q)] = static_cast<std::uint64_t>(numerator / power_of_five(q)) + 1;
  }
  return table;
}();

// floor(m x factor / 2^shift); the callers' ranges keep the result within 32 bits.
std::uint32_t multiply_shift(std::uint32_t m, std::uint64_t factor, int shift) {
  return static_cast<std::uint32_t>((static_cast<Uint128>(m) * factor) >> shift);
}

bool multiple_of_power_of_5(std::uint32_t value, int p) {
  int count = 0;
  for (; value % 5 == 0; value /= 5) ++count;  // VALUE is never zero here
  return count >= p;
}

bool multiple_of_power_of_2(std::uint32_t value, int p) { return (value & ((1u << p) - 1)) == 0; }

// BITS: a finite, non-zero float's pattern; the sign bit is ignored.
[[gnu::always_inline]] inline ShortestDecimal shortest_decimal(std::uint32_t bits) {
  const std::uint32_t ieee_mantissa = bits & 0x7FFFFFu;
  const std::uint32_t ieee_exponent = (bits >> 23) & 0xFFu;
  // magnitude = m2 x 2^e2 with two more bits below, so that the interval's ends are integers too.
  const int e2 = (ieee_exponent == 0 ? 1 : static_cast<int>(ieee_exponent)) - 127 - 23 - 2;
  const std::uint32_t m2 = ieee_exponent == 0 ? ieee_mantissa : (1u << 23) | ieee_mantissa;
  const bool accept_bounds = (m2 & 1) == 0;  // an even mantissa takes its interval's ends
  const std::uint32_t mv = 4 * m2;
  const std::uint32_t mp = 4 * m2 + 2;
  // The gap below is half as wide at a power of two (except at the smallest exponent).
  const std::uint32_t mm_shift = ieee_mantissa != 0 || ieee_exponent <= 1 ? 1 : 0;
  const std::uint32_t mm = 4 * m2 - 1 - mm_shift;

  // vr, vp, vm: the value and the interval's ends over 10^e10, truncated; last_removed_digit is the
  // digit below vr, and the trailing-zero flags say whether everything below that digit is zero.
  std::uint32_t vr, vp, vm;
  int e10;
  bool vm_trailing_zeros = false;
  bool vr_trailing_zeros = false;
  std::uint32_t last_removed_digit = 0;
  if (e2 >= 0) {
    const int q = log10_pow2(e2);
    e10 = q;
    const int k = kPow5InverseBits + pow5_bits(q) - 1;
    const int i = -e2 + q + k;
    const std::uint64_t factor = kPow5Inverse[static_cast<std::size_t>(q)];
    vr = multiply_shift(mv, factor, i);
    vp = multiply_shift(mp, factor, i);
    vm = multiply_shift(mm, factor, i);
    if (q != 0 && (vp - 1) / 10 <= vm / 10) {
      // The loop below may remove no digit, and the rounding still needs the one below vr.
      const int l = kPow5InverseBits + pow5_bits(q - 1) - 1;
      last_removed_digit = multiply_shift(mv, kPow5Inverse[static_cast<std::size_t>(q - 1)], -e2 + q - 1 + l) % 10;
    }
    if (q <= 9) {
      // At most one of mp, mv and mm is a multiple of 5.
      if (mv % 5 == 0) {
        vr_trailing_zeros = multiple_of_power_of_5(mv, q);
      } else if (accept_bounds) {
        vm_trailing_zeros = multiple_of_power_of_5(mm, q);
      } else if (multiple_of_power_of_5(mp, q)) {
        --vp;  // the upper end is exact and excluded
      }
    }
  } else {
    const int q = log10_pow5(-e2);
    e10 = q + e2;
    const int i = -e2 - q;
    const int k = pow5_bits(i) - kPow5Bits;
    const int j = q - k;
    const std::uint64_t factor = kPow5[static_cast<std::size_t>(i)];
    vr = multiply_shift(mv, factor, j);
    vp = multiply_shift(mp, factor, j);
    vm = multiply_shift(mm, factor, j);
    if (q != 0 && (vp - 1) / 10 <= vm / 10) {
      const int l = q - 1 - (pow5_bits(i + 1) - kPow5Bits);
      last_removed_digit = multiply_shift(mv, kPow5[static_cast<std::size_t>(i + 1)], l) % 10;
    }
    if (q <= 1) {
      // mv = 4 x m2 has two trailing zero bits; mm has one exactly when mm_shift is 1; mp has one.
      vr_trailing_zeros = true;
      if (accept_bounds) {
        vm_trailing_zeros = mm_shift == 1;
      } else {
        --vp;
      }
    } else if (q < 31) {
      vr_trailing_zeros = multiple_of_power_of_2(mv, q - 1);
    }
  }

  int removed = 0;
  std::uint32_t output;
  if (vm_trailing_zeros || vr_trailing_zeros) {
    // Rare: an exact end or an exact tie may decide the digits.
    const auto remove_digit = [&] {
      vr_trailing_zeros &= last_removed_digit == 0;
      last_removed_digit = vr % 10;
      vr /= 10;
      vp /= 10;
      vm /= 10;
      ++removed;
    };
    while (vp / 10 > vm / 10) {
      vm_trailing_zeros &= vm % 10 == 0;
      remove_digit();
    }
    if (vm_trailing_zeros) {
      while (vm % 10 == 0) remove_digit();
    }
    if (vr_trailing_zeros && last_removed_digit == 5 && vr % 2 == 0) last_removed_digit = 4;  // tie: to even
    output = vr + ((vr == vm && (!accept_bounds || !vm_trailing_zeros)) || last_removed_digit >= 5 ? 1 : 0);
  } else {
    while (vp / 10 > vm / 10) {
      last_removed_digit = vr % 10;
      vr /= 10;
      vp /= 10;
      vm /= 10;
      ++removed;
    }
    output = vr + (vr == vm || last_removed_digit >= 5 ? 1 : 0);
  }
  return {output, e10 + removed};
}

// Appends LENGTH characters written in place by WRITE(first) and returns 0 when the string has room
// for them; otherwise changes nothing and returns the size the string needs. The callers then grow it
// out of line and write again, so that their usual path makes no call (and, knowing there is room,
// the compiler drops resize_and_overwrite's own growth). Written in place, a text goes through no
// buffer, and a short one stays in the string's own storage.
template <typename Write>
[[gnu::always_inline]] inline std::size_t append_in_room(std::string& out, std::size_t length, Write write) {
  const std::size_t start = out.size();
  const std::size_t end = start + length;
  if (end > out.capacity()) return end;
  // The size handed to the writer may exceed the one asked for (libstdc++ 12 passes the grown
  // capacity), so the writer keeps to END.
  out.resize_and_overwrite(end, [&](char* data, std::size_t) {
    write(data + start);
    return end;
  });
  return 0;
}

// NaN, inf, -inf and the zeros: "0" and "-0", or "0.0" and "-0.0" in the debug form.
[[gnu::noinline, gnu::cold]] void append_special_float(std::string& out, std::uint32_t bits, bool debug) {
  const bool negative = (bits >> 31) != 0;
  if ((bits & 0x7FFFFFFFu) == 0) {
    out.append(negative ? "-0" : "0");
    if (debug) out.append(".0");
  } else if ((bits & 0x7FFFFFu) != 0) {
    out.append("NaN");
  } else {
    out.append(negative ? "-inf" : "inf");
  }
}

bool is_special_float(std::uint32_t bits) { return (bits & 0x7F800000u) == 0x7F800000u || (bits & 0x7FFFFFFFu) == 0; }

// D in positional notation, after a "-" when NEGATIVE; FORCE_FRACTION adds ".0" to a whole number.
// Returns as append_in_room does.
[[gnu::always_inline]] inline std::size_t append_positional_in_room(std::string& out, ShortestDecimal d, bool negative,
                                                                    bool force_fraction) {
  const int n = decimal_length(d.digits);
  const int x = d.exponent;
  const int sign = negative ? 1 : 0;
  if (x < 0 && n + x > 0) {  // the usual case: whole digits, ".", fraction digits
    return append_in_room(out, static_cast<std::size_t>(sign + n + 1), [&](char* p) {
      if (negative) *p++ = '-';
      std::uint64_t rest = write_first_digit(p, d.digits, n);
      char* point = write_next_digits(p + 1, rest, n + x - 1);
      *point = '.';
      write_next_digits(point + 1, rest, -x);
    });
  }
  if (x >= 0) {  // digits, zeros
    return append_in_room(out, static_cast<std::size_t>(sign + n + x + (force_fraction ? 2 : 0)), [&](char* p) {
      if (negative) *p++ = '-';
      write_digits(p, d.digits, n);
      std::memset(p + n, '0', static_cast<std::size_t>(x));
      if (force_fraction) std::memcpy(p + n + x, ".0", 2);
    });
  }
  return append_in_room(out, static_cast<std::size_t>(sign + 2 - x), [&](char* p) {  // "0.", zeros, digits
    if (negative) *p++ = '-';
    std::memcpy(p, "0.", 2);
    std::memset(p + 2, '0', static_cast<std::size_t>(-x - n));
    write_digits(p + 2 - x - n, d.digits, n);
  });
}

[[gnu::always_inline]] inline std::size_t append_integer_in_room(std::string& out, std::int64_t value) {
  const bool negative = value < 0;
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  const int n = decimal_length(magnitude);
  return append_in_room(out, static_cast<std::size_t>(n) + (negative ? 1 : 0), [&](char* p) {
    if (negative) *p++ = '-';
    if (magnitude < kPowersOfTen[kMaxFixedDigits]) {
      write_digits(p, static_cast<std::uint32_t>(magnitude), n);
    } else {
      write_digits_backward(p + n, magnitude);
    }
  });
}

[[gnu::noinline, gnu::cold]] void append_integer_after_growing(std::string& out, std::int64_t value, std::size_t size) {
  out.reserve(size);
  append_integer_in_room(out, value);
}

[[gnu::noinline, gnu::cold]] void append_positional_after_growing(std::string& out, ShortestDecimal d, bool negative,
                                                                  bool force_fraction, std::size_t size) {
  out.reserve(size);
  append_positional_in_room(out, d, negative, force_fraction);
}

}  // namespace

// Flattened so that the writers and resize_and_overwrite are inlined whatever the inliner's budget.
[[gnu::flatten]] void append_integer_text(std::string& out, std::int64_t value) {
  if (const std::size_t size = append_integer_in_room(out, value)) append_integer_after_growing(out, value, size);
}

[[gnu::flatten]] void append_float_text(std::string& out, float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  if (is_special_float(bits)) return append_special_float(out, bits, false);
  const ShortestDecimal d = shortest_decimal(bits);
  const bool negative = (bits >> 31) != 0;
  if (const std::size_t size = append_positional_in_room(out, d, negative, false)) {
    append_positional_after_growing(out, d, negative, false, size);
  }
}

void append_float_debug_text(std::string& out, float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  if (is_special_float(bits)) return append_special_float(out, bits, true);
  const bool negative = (bits >> 31) != 0;
  const ShortestDecimal d = shortest_decimal(bits);
  const float magnitude = std::fabs(value);
  if (magnitude >= 1e16f || magnitude < 1e-4f) {
    // d0.d1d2...e<exponent>
    std::array<char, kMaxFixedDigits> digits;
    const int n = decimal_length(d.digits);
    write_digits(digits.data(), d.digits, n);
    if (negative) out.push_back('-');
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits.data() + 1, static_cast<std::size_t>(n - 1));
    }
    out.push_back('e');
    append_integer_text(out, d.exponent + n - 1);
    return;
  }
  if (const std::size_t size = append_positional_in_room(out, d, negative, true)) {
    append_positional_after_growing(out, d, negative, true, size);
  }
}

std::optional<std::int64_t> parse_integer_syntax(std::string_view text) {
  std::size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  if (pos == text.size()) return std::nullopt;
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t magnitude = 0;
  for (; pos < text.size(); ++pos) {
    if (!is_digit(text[pos])) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(text[pos] - '0');
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (negative) return static_cast<std::int64_t>(0 - magnitude);
  return static_cast<std::int64_t>(magnitude);
}

std::optional<std::int64_t> parse_canonical_integer(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  const std::string_view digits = text.substr(negative ? 1 : 0);
  // No sign but "-", no leading zero, and "0" is the only zero.
  if (digits.empty() || (digits.front() == '0' && (digits.size() > 1 || negative))) return std::nullopt;
  if (digits.front() == '+') return std::nullopt;
  if (digits.size() > 18) return parse_integer_syntax(text);  // may lie outside the range
  std::int64_t magnitude = 0;                                 // 18 digits always fit
  for (const char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    magnitude = magnitude * 10 + (c - '0');
  }
  return negative ? -magnitude : magnitude;
}

std::optional<float> parse_float_syntax(std::string_view text) {
  std::size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  const std::string_view body = text.substr(pos);
  const auto with_sign = [negative](float magnitude) { return negative ? -magnitude : magnitude; };
  if (ascii_iequals(body, "inf") || ascii_iequals(body, "infinity")) {
    return with_sign(std::numeric_limits<float>::infinity());
  }
  if (ascii_iequals(body, "nan")) return std::numeric_limits<float>::quiet_NaN();

  // Decimal number: check the exact syntax here (from_chars would also take forms such as "nan(...)"),
  // and note the decimal exponent of the first significant digit, to tell overflow from underflow when
  // from_chars reports a result out of range.
  std::size_t i = 0;
  std::int64_t integer_digits = 0;
  std::int64_t fraction_digits = 0;
  bool seen_point = false;
  std::optional<std::int64_t> first_integer_index;   // index of the first non-zero digit before the point
  std::optional<std::int64_t> first_fraction_index;  // or after it
  for (; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '.') {
      if (seen_point) return std::nullopt;
      seen_point = true;
      continue;
    }
    if (!is_digit(c)) break;
    const bool first_significant = c != '0' && !first_integer_index && !first_fraction_index;
    if (seen_point) {
      if (first_significant) first_fraction_index = fraction_digits;
      ++fraction_digits;
    } else {
      if (first_significant) first_integer_index = integer_digits;
      ++integer_digits;
    }
  }
  if (integer_digits + fraction_digits == 0) return std::nullopt;
  std::int64_t exponent = 0;
  if (i < body.size()) {
    if (body[i] != 'e' && body[i] != 'E') return std::nullopt;
    ++i;
    bool exponent_negative = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
      exponent_negative = body[i] == '-';
      ++i;
    }
    if (i == body.size()) return std::nullopt;
    for (; i < body.size(); ++i) {
      if (!is_digit(body[i])) return std::nullopt;
      // Saturate: past this size only the side of the range matters.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (body[i] - '0');
    }
    if (exponent_negative) exponent = -exponent;
  }

  float magnitude = 0.0f;
  const auto result = std::from_chars(body.data(), body.data() + body.size(), magnitude, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    if (!first_integer_index && !first_fraction_index) return with_sign(0.0f);
    const std::int64_t first_exponent =
        first_integer_index ? integer_digits - 1 - *first_integer_index : -(*first_fraction_index + 1);
    // Out of range means beyond about 3.4e38 or below about 7e-46, so the sign of the decimal
    // exponent tells the two apart.
    if (first_exponent + exponent >= 0) return with_sign(std::numeric_limits<float>::infinity());
    return with_sign(0.0f);
  }
  if (result.ec != std::errc() || result.ptr != body.data() + body.size()) return std::nullopt;
  return with_sign(magnitude);
}

}  // namespace spokewright
