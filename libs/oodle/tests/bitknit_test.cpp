#include <gtest/gtest.h>

#include "encoder/bitknit_encoder.hpp"
#include "lzna_bitknit_data.hpp"
#include "oodle/bitknit.hpp"
#include "oodle/oodle.hpp"

namespace oodle {
namespace {

using oodle_test::Bytes;

TEST(BitknitRoundTrip, Smoke) {
  for (std::uint64_t seed : {0, 5}) {
    const Bytes data = oodle_test::text_like(0x9000);
    const Bytes stream = oodle_test::bitknit_stream(data, {.random_seed = seed});
    Bytes out(data.size());
    EXPECT_EQ(oodle_decompress(stream, out), data.size()) << seed;
    EXPECT_EQ(out, data);
    std::printf("%zu -> %zu\n", data.size(), stream.size());
  }
}

}  // namespace
}  // namespace oodle
