// The match copy of LZNA and BitKnit equals a forward byte copy for every distance, including the
// ones below the length that repeat the bytes just written.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "match_copy.hpp"
#include "oodle_test/stream_builder.hpp"

namespace oodle {
namespace {

TEST(MatchCopy, EqualsAForwardByteCopy) {
  constexpr std::size_t kStart = 16;
  for (std::size_t distance = 1; distance <= kStart; ++distance) {
    for (std::size_t length = 0; length <= 40; ++length) {
      std::vector<std::uint8_t> expected = oodle_test::counting(kStart + length + 8, 1);
      std::vector<std::uint8_t> got = expected;
      for (std::size_t i = 0; i < length; ++i) expected[kStart + i] = expected[kStart + i - distance];
      copy_match_unchecked(got.data(), kStart, distance, length);
      ASSERT_EQ(got, expected) << "distance " << distance << ", length " << length;
    }
  }
}

}  // namespace
}  // namespace oodle
