#include "text/number.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "text/case.hpp"

namespace spokewright {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The shortest round-trip digits of a finite, non-zero magnitude and its decimal exponent:
// value = d0.d1d2... x 10^exponent.
struct ShortestDigits {
  std::array<char, 16> digits;
  std::size_t count;
  int exponent;
};

ShortestDigits shortest_digits(float magnitude) {
  std::array<char, 32> buffer;
  const auto result =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude, std::chars_format::scientific);
  ShortestDigits out{};
  const char* p = buffer.data();
  const char* end = result.ptr;
  while (p < end && *p != 'e') {
    if (*p != '.') out.digits[out.count++] = *p;
    ++p;
  }
  int exponent = 0;
  if (p < end) std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);
  out.exponent = exponent;
  return out;
}

bool append_non_finite(std::string& out, float value) {
  if (std::isnan(value)) {
    out.append("NaN");
    return true;
  }
  if (std::isinf(value)) {
    out.append(value < 0 ? "-inf" : "inf");
    return true;
  }
  return false;
}

void append_positional(std::string& out, const ShortestDigits& d, bool force_fraction) {
  const std::string_view digits(d.digits.data(), d.count);
  const int n = static_cast<int>(d.count);
  if (d.exponent >= n - 1) {
    out.append(digits);
    out.append(static_cast<std::size_t>(d.exponent - (n - 1)), '0');
    if (force_fraction) out.append(".0");
  } else if (d.exponent >= 0) {
    const auto whole = static_cast<std::size_t>(d.exponent + 1);
    out.append(digits.substr(0, whole));
    out.push_back('.');
    out.append(digits.substr(whole));
  } else {
    out.append("0.");
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out.append(digits);
  }
}

}  // namespace

void append_integer_text(std::string& out, std::int64_t value) {
  // Sized first and written in place: no copy through a buffer, and a short text stays in the
  // string's own storage.
  const std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  std::size_t length = value < 0 ? 2 : 1;
  for (std::uint64_t rest = magnitude; rest >= 10; rest /= 10) ++length;
  const std::size_t start = out.size();
  const std::size_t end = start + length;
  // The size handed to the writer may exceed the one asked for (libstdc++ 12 passes the grown
  // capacity), so the writer keeps to END.
  out.resize_and_overwrite(end, [&](char* data, std::size_t) {
    std::to_chars(data + start, data + end, value);
    return end;
  });
}

void append_float_text(std::string& out, float value) {
  if (append_non_finite(out, value)) return;
  if (std::signbit(value)) out.push_back('-');
  const float magnitude = std::fabs(value);
  if (magnitude == 0.0f) {
    out.push_back('0');
    return;
  }
  append_positional(out, shortest_digits(magnitude), false);
}

void append_float_debug_text(std::string& out, float value) {
  if (append_non_finite(out, value)) return;
  if (std::signbit(value)) out.push_back('-');
  const float magnitude = std::fabs(value);
  if (magnitude == 0.0f) {
    out.append("0.0");
    return;
  }
  const ShortestDigits d = shortest_digits(magnitude);
  if (magnitude >= 1e16f || magnitude < 1e-4f) {
    out.push_back(d.digits[0]);
    if (d.count > 1) {
      out.push_back('.');
      out.append(d.digits.data() + 1, d.count - 1);
    }
    out.push_back('e');
    append_integer_text(out, d.exponent);
    return;
  }
  append_positional(out, d, true);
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
