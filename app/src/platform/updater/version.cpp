/*
 * Parses version text into numbers and pre-release identifiers, and orders two parsed versions.
 * parse_version peels the text from the right: the build part at the first "+", then the
 * pre-release at the first "-" of what remains, then the three numbers; one bad piece refuses the
 * whole text. Its refusal of leading zeros is what lets compare_identifiers rank numeric
 * identifiers by length, so a Version filled in by hand must keep that rule too.
 */
#include "platform/updater/version.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>

namespace spokewright::updater {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
  });
}

// A numeric part: digits without a leading zero, fitting 64 bits.
bool parse_number(std::string_view s, std::uint64_t& out) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // Overflow arrives as an error code, so 18446744073709551616, one past the 64-bit maximum, is
  // refused rather than wrapped.
  return ec == std::errc{} && end == s.data() + s.size();
}

std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  const bool a_num = is_digits(a);
  const bool b_num = is_digits(b);
  if (a_num && b_num) {
    // Leading zeros are refused at parse time, so length then text orders numbers of any size.
    if (a.size() != b.size()) return a.size() <=> b.size();
    // With equal lengths text order is numeric order: "9" against "10" is settled by length above,
    // "10" against "12" here.
    return a.compare(b) <=> 0;
  }
  if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::expected<Version, std::string> parse_version(std::string_view text) {
  auto invalid = [&] { return std::unexpected(fmt::format("\"{}\" is not a valid version", text)); };
  std::string_view rest = text;
  // The build part goes first because it may hold a "-" itself: "1.2.3+a-b" must not be read as
  // having a pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    std::string_view build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    if (build.empty()) return invalid();
    for (std::size_t start = 0;;) {
      std::size_t dot = build.find('.', start);
      // For the last identifier dot is npos, which makes the count huge; substr clips it to the
      // end of the text.
      if (!is_identifier(build.substr(start, dot - start))) return invalid();
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
  }
  std::string_view pre;
  bool has_pre = false;
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    pre = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    has_pre = true;
  }
  Version v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    std::size_t dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return invalid();
    if (!parse_number(rest.substr(0, dot), *parts[i])) return invalid();
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view{};
  }
  if (has_pre) {
    if (pre.empty()) return invalid();
    for (std::size_t start = 0;;) {
      std::size_t dot = pre.find('.', start);
      std::string_view id = pre.substr(start, dot - start);
      if (!is_identifier(id) || (is_digits(id) && id.size() > 1 && id[0] == '0')) return invalid();
      v.prerelease.emplace_back(id);
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
  }
  return v;
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.prerelease.empty() != b.prerelease.empty()) {
    return a.prerelease.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  const std::size_t shared = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < shared; ++i) {
    if (auto c = compare_identifiers(a.prerelease[i], b.prerelease[i]); c != 0) return c;
  }
  // "1.0.0-rc" sorts before "1.0.0-rc.1".
  return a.prerelease.size() <=> b.prerelease.size();
}

}  // namespace spokewright::updater
