// A reused fuzz buffer hands every run a span of nothing but its fill, whatever earlier runs wrote, so a
// run depends on its input alone and two buffers of different fills tell a byte read before it was
// written.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "../reused_buffer.hpp"

namespace oodle_fuzz {
namespace {

constexpr std::size_t kCapacity = 256;

// What a decode that writes its whole output leaves behind: the same bytes in any buffer.
void write_output(std::span<std::uint8_t> span) {
  for (std::size_t i = 0; i < span.size(); ++i) span[i] = static_cast<std::uint8_t>(0x40 + i % 64);
}

TEST(ReusedBuffer, EverySpanHoldsOnlyTheFill) {
  struct Case {
    const char* name;
    std::vector<std::size_t> spans;
  };
  const Case cases[] = {
      {"shorter then longer than the first", {100, 10, 200}},
      {"each shorter than the one before", {200, 100, 10, 150}},
      {"the whole buffer, then none, then the whole", {kCapacity, 0, 5, kCapacity}},
  };
  for (const Case& c : cases) {
    ReusedBuffer buffer(kCapacity, 0xC3);
    for (std::size_t i = 0; i < c.spans.size(); ++i) {
      const std::span<std::uint8_t> span = buffer.take(c.spans[i]);
      ASSERT_EQ(span.size(), c.spans[i]) << c.name;
      for (std::size_t at = 0; at < span.size(); ++at) {
        ASSERT_EQ(span[at], 0xC3) << c.name << ": span " << i << ", byte " << at;
      }
      write_output(span);
    }
  }
}

TEST(ReusedBuffer, TwoFillsShowAByteReadBeforeItIsWritten) {
  // The last run's decode reads one byte before writing it: byte 150 of its span was written by the
  // first run and not by the second, byte 50 by no run, byte 195 by both.
  for (const std::size_t read_at : {std::size_t{50}, std::size_t{150}, std::size_t{195}}) {
    ReusedBuffer zeros(kCapacity, 0x00), ones(kCapacity, 0xFF);
    for (const std::size_t earlier : {std::size_t{100}, std::size_t{10}}) {
      write_output(zeros.take(earlier));
      write_output(ones.take(earlier));
    }
    const auto decode = [read_at](std::span<std::uint8_t> output) {
      const std::uint8_t read = output[read_at];
      write_output(output);
      output[read_at] = read;
    };
    const std::span<std::uint8_t> first = zeros.take(200), second = ones.take(200);
    decode(first);
    decode(second);
    for (std::size_t at = 0; at < 200; ++at) {
      ASSERT_EQ(first[at] != second[at], at == read_at) << "read at " << read_at << ", byte " << at;
    }
  }
}

}  // namespace
}  // namespace oodle_fuzz
