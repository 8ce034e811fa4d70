#pragma once
// What the LZ codecs' round-trip tests share: the decode through the public entry, the fuzz seed form,
// the mixed corpus, the block kinds their cases combine, the far-repeat input and the byte-flip sweep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "bit_writer.hpp"
#include "corpora.hpp"
#include "entropy_encoder.hpp"
#include "oodle/oodle.hpp"
#include "stream.hpp"

namespace oodle_test::encoder {

// The decoded bytes, or nothing when the decoder does not produce exactly SIZE.
inline Bytes decompress(const Bytes& stream, std::size_t size) {
  Bytes out(size, 0xCC);
  if (oodle::oodle_decompress(stream, out) != size) return {};
  return out;
}

// The fuzz targets' input: the output size as 4 little-endian bytes, then the stream.
inline Bytes fuzz_input(std::size_t output_size, const Bytes& stream) {
  Bytes out(4 + stream.size());
  for (std::size_t i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(output_size >> (8 * i));
  std::copy(stream.begin(), stream.end(), out.begin() + 4);
  return out;
}

// Text with long literal stretches and long repeats of one byte, so that both long-length forms
// appear; with FAR_PIECES also pieces of the noise again from more than 0x10000 back, so that every
// far command form appears.
inline Bytes mixed_corpus(std::size_t n, std::uint32_t seed, bool far_pieces = false) {
  Bytes text = text_corpus(n / 2, seed), noise = random_corpus(4000, seed + 1), out;
  while (out.size() < n) {
    append(out, noise);
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min(text.size(), n / 5)));
    out.insert(out.end(), 700, static_cast<std::uint8_t>(out.size()));
    for (std::size_t k = 0; far_pieces && k < 20 && out.size() > 0x12000; ++k) {
      const std::size_t from = (out.size() * 7 + k * 331) % 0x1000, length = 8 + (k * 5) % 33;
      out.insert(out.end(), out.begin() + static_cast<std::ptrdiff_t>(from),
                 out.begin() + static_cast<std::ptrdiff_t>(from + length));
      out.push_back(static_cast<std::uint8_t>(k));
    }
  }
  out.resize(n);
  return out;
}

// The entropy block kinds the codecs' cases combine. Children are pointed at, so one static set.
struct BlockKinds {
  BlockSpec stored{.kind = Kind::Stored};
  BlockSpec huffman3{.kind = Kind::Huffman3};
  BlockSpec huffman6{.kind = Kind::Huffman6};
  BlockSpec tans{.kind = Kind::Tans, .tans_bits = 11, .tans_header = TansHeader::Rice, .tans_q = 2};
  BlockSpec rle_child{.kind = Kind::Huffman3};
  BlockSpec rle{.kind = Kind::Rle, .child = &rle_child, .raw_tail = 3};
  BlockSpec recursive{.kind = Kind::Recursive, .child = &huffman3, .parts = 3};
  BlockSpec multi{.kind = Kind::MultiArray, .child = &huffman3, .sources = 2};
};

inline const BlockKinds& block_kinds() {
  static const BlockKinds kinds;
  return kinds;
}

// Random bytes of SIZE + 2 × HEAD whose last HEAD bytes repeat the first: the only matches are far ones.
inline Bytes far_repeat_corpus(std::size_t size, std::size_t head, std::uint32_t seed) {
  Bytes data = random_corpus(size + 2 * head, seed);
  std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(head),
            data.end() - static_cast<std::ptrdiff_t>(head));
  return data;
}

// Flips every byte of STREAM in turn (three ways): a decode may fail or produce something, but must
// stay inside its buffers (the sanitizer build checks that) and report only its size or nothing. With
// HEAD or TAIL set, only the first HEAD and the last TAIL bytes are flipped.
inline void expect_flips_stay_inside(const std::string& name, const Bytes& stream, std::size_t output_size,
                                     std::size_t head = 0, std::size_t tail = 0) {
  Bytes output(output_size);
  // One decoder state for all runs: its scratch buffers are allocated once (the sanitizer build pays
  // dearly for fresh ones), and what earlier runs left in them is just more hostile input.
  oodle::OodleDecoderState state;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    if ((head != 0 || tail != 0) && i >= head && i + tail < stream.size()) continue;
    for (std::uint8_t flip : {std::uint8_t{0x01}, std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
      Bytes mutated = stream;
      mutated[i] ^= flip;
      oodle::InputCursor input(mutated);
      const auto produced = oodle::decode_oodle_stream(state, input, output);
      ASSERT_TRUE(!produced || *produced == output.size()) << name << " byte " << i;
    }
  }
}

}  // namespace oodle_test::encoder
