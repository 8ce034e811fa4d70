#include "../src/utf8.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace yrx_mrd::detail {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Decodes code points the long way (value, then its range) so that the checker's tables are tested against
// the definition, not against themselves.
bool reference_valid(const Bytes& bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t lead = bytes[i];
    std::size_t length;
    std::uint32_t cp;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, cp = lead & 0x07;
    } else {
      return false;
    }
    if (i + length > bytes.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (bytes[i + k] & 0x3F);
    }
    constexpr std::array<std::uint32_t, 5> kSmallest = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kSmallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// Every byte value in the first place, the boundaries of every allowed range in the others; each candidate
// also inside ASCII runs, so that it meets the 16-byte blocks at every phase.
TEST(Utf8Fault, AgreesWithTheDefinition) {
  const std::vector<std::uint8_t> edges = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                           0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xED, 0xF4, 0xF5, 0xFF};
  std::vector<Bytes> candidates;
  for (unsigned a = 0; a < 256; ++a) {
    candidates.push_back({static_cast<std::uint8_t>(a)});
    for (unsigned b = 0; b < 256; ++b)
      candidates.push_back({static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)});
    if (a < 0xC0) continue;
    for (std::uint8_t b : edges) {
      for (std::uint8_t c : edges) {
        candidates.push_back({static_cast<std::uint8_t>(a), b, c});
        if (a < 0xF0) continue;
        for (std::uint8_t d : edges) candidates.push_back({static_cast<std::uint8_t>(a), b, c, d});
      }
    }
  }
  std::size_t checked = 0;
  for (const Bytes& candidate : candidates) {
    const bool valid = reference_valid(candidate);
    for (std::size_t before : {0u, 13u, 15u, 16u, 30u}) {
      for (std::size_t after : {0u, 20u}) {
        Bytes text(before, 'a');
        text.insert(text.end(), candidate.begin(), candidate.end());
        text.insert(text.end(), after, 'b');
        const auto fault = utf8_fault(text);
        ASSERT_EQ(fault.has_value(), !valid) << "candidate of " << candidate.size() << " bytes led by 0x" << std::hex
                                             << int{candidate[0]} << ", " << before << " bytes before";
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 1000000u);
}

TEST(Utf8Fault, DescribesTheFirstFault) {
  const Bytes long_valid(40, 'x');
  EXPECT_EQ(utf8_fault(long_valid), std::nullopt);
  Bytes late = long_valid;
  late[33] = 0xC3;  // a lead byte followed by ASCII
  EXPECT_EQ(utf8_fault(late), "invalid byte 0x78 at offset 34");
  Bytes cut = long_valid;
  cut.back() = 0xE2;
  EXPECT_EQ(utf8_fault(cut), "incomplete sequence at offset 39");
}

}  // namespace
}  // namespace yrx_mrd::detail
