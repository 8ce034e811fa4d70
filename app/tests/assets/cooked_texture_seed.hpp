#pragma once
// Seeds of the cooked_texture fuzz target. Its input: one byte (bit 0: a .ubulk follows), the .uexp's
// length as 32-bit little-endian, the .uexp, then the .ubulk.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <spokewright_test/seed_corpus.hpp>

namespace spokewright::testing {

inline void write_cooked_texture_seed(const std::string& name, std::span<const std::uint8_t> uexp,
                                      const std::optional<std::vector<std::uint8_t>>& ubulk) {
  std::vector<std::uint8_t> seed = {static_cast<std::uint8_t>(ubulk ? 1 : 0)};
  const auto length = static_cast<std::uint32_t>(uexp.size());
  for (int i = 0; i < 4; ++i) seed.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  seed.insert(seed.end(), uexp.begin(), uexp.end());
  if (ubulk) seed.insert(seed.end(), ubulk->begin(), ubulk->end());
  spokewright_test::write_seed("cooked_texture", name, seed);
}

}  // namespace spokewright::testing
