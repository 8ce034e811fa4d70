#pragma once
// Helpers of the LZNA and BitKnit tests: decoding through the public entry and the block stream,
// walking a stream's headers, mutating streams, and dropping fuzz seeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "oodle/oodle.hpp"
#include "oodle_test/stream_builder.hpp"
#include "spokewright_test/seed_corpus.hpp"
#include "stream.hpp"

namespace oodle_test {

// SIZE bytes of UNIT over and over: a whole block that codes as long matches.
inline Bytes periodic(const Bytes& unit, std::size_t size) {
  Bytes out;
  out.reserve(size);
  while (out.size() < size)
    out.insert(out.end(), unit.begin(),
               unit.begin() + static_cast<std::ptrdiff_t>(std::min(unit.size(), size - out.size())));
  return out;
}

inline std::optional<Bytes> decompress(const Bytes& stream, std::size_t size) {
  Bytes out(size, 0xEE);
  if (oodle::oodle_decompress(stream, out) != size) return std::nullopt;
  return out;
}

struct StreamShape {
  std::vector<std::size_t> block_offsets;  // where each block header starts
  std::size_t compressed = 0;              // quanta coded, as opposed to stored or filled
};

// Walks a valid stream of SIZE output bytes with 0x4000-byte quanta.
inline StreamShape stream_shape(const Bytes& stream, std::size_t size) {
  StreamShape shape;
  oodle::InputCursor input(stream);
  oodle::BlockHeader block;
  for (std::size_t at = 0; at < size; at += 0x4000) {
    if (at % kBlockBytes == 0) {
      shape.block_offsets.push_back(input.position());
      block = oodle::read_block_header(input).value();
    }
    const std::size_t length = std::min<std::size_t>(0x4000, size - at);
    if (block.uncompressed) {
      (void)input.take(length).value();
      continue;
    }
    const oodle::QuantumHeader q = oodle::read_quantum_header(input, block.decoder_type).value();
    if (q.kind == oodle::QuantumHeader::Kind::Compressed) {
      ++shape.compressed;
      (void)input.take(q.compressed_size).value();
    }
    if (q.kind == oodle::QuantumHeader::Kind::Uncompressed) (void)input.take(length).value();
  }
  return shape;
}

// Every truncation fails; every flipped byte fails or decodes to some output of the full size (the
// sanitizer build checks that nothing outside the output is touched). STRIDE samples long streams.
inline void expect_mutations_handled(const Bytes& stream, std::size_t size, std::size_t stride = 1) {
  Bytes out(size);
  for (std::size_t cut = 0; cut < stream.size(); cut += stride) {
    const Bytes shorter(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
    ASSERT_EQ(oodle::oodle_decompress(shorter, out), 0u) << "cut at " << cut;
  }
  for (std::size_t at = 0; at < stream.size(); at += stride) {
    for (std::uint8_t mask : {0x01, 0x10, 0x80, 0xFF}) {
      Bytes changed = stream;
      changed[at] ^= mask;
      const std::size_t produced = oodle::oodle_decompress(changed, out);
      ASSERT_TRUE(produced == 0 || produced == size) << "byte " << at << " mask " << int(mask);
    }
  }
}

// A seed's stream is decoded at every run mutated from it, so a long one slows all the fuzzing of a
// target; the cheap block-boundary cases cover what the long ones would.
inline constexpr std::size_t kMaxSeedStream = 0x10000;

// A fuzz seed in the targets' layout: the output length (4 bytes, little-endian), then the stream.
// Streams over kMaxSeedStream bytes are not written.
inline void write_stream_seed(std::string_view target, std::string_view name, const Bytes& stream, std::size_t size) {
  if (stream.size() > kMaxSeedStream) return;
  Bytes seed;
  for (unsigned i = 0; i < 4; ++i) seed.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
  seed.insert(seed.end(), stream.begin(), stream.end());
  spokewright_test::write_seed(target, name, seed);
}

}  // namespace oodle_test
