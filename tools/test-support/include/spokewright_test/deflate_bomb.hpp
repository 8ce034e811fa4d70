#pragma once
// A zlib stream that inflates to a long run of zero bytes, written directly (one fixed-Huffman block of
// 258-byte matches, 13 bits each), so a test gets a decompression bomb of gigabytes in a few megabytes
// without spending the time to deflate the run.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace spokewright_test {

namespace detail {

// Deflate's bit order: fields least significant bit first, Huffman codes most significant bit first.
class BitWriter {
 public:
  void bits(std::uint64_t value, unsigned count) {
    acc_ |= value << used_;
    used_ += count;
    while (used_ >= 8) {
      out_.push_back(static_cast<std::uint8_t>(acc_));
      acc_ >>= 8;
      used_ -= 8;
    }
  }
  static std::uint32_t reversed(std::uint32_t code, unsigned count) {
    std::uint32_t r = 0;
    for (unsigned i = 0; i < count; ++i) r |= ((code >> i) & 1u) << (count - 1 - i);
    return r;
  }
  void code(std::uint32_t value, unsigned count) { bits(reversed(value, count), count); }
  std::vector<std::uint8_t> finish() {
    if (used_ != 0) out_.push_back(static_cast<std::uint8_t>(acc_));
    acc_ = 0;
    used_ = 0;
    return std::move(out_);
  }
  void reserve(std::size_t n) { out_.reserve(n); }

 private:
  std::vector<std::uint8_t> out_;
  std::uint64_t acc_ = 0;
  unsigned used_ = 0;
};

}  // namespace detail

// A zlib stream (header, deflate data, Adler-32) that inflates to PREFIX, then 1 + 258 * MATCHES zero bytes.
inline std::vector<std::uint8_t> zlib_zero_run(std::uint64_t matches, const std::vector<std::uint8_t>& prefix = {}) {
  using detail::BitWriter;
  BitWriter w;
  w.reserve(static_cast<std::size_t>(matches * 13 / 8 + prefix.size() * 9 / 8 + 16));
  w.bits(0x78, 8);
  w.bits(0x01, 8);  // 0x7801: deflate, 32 KiB window, a valid header check
  w.bits(1, 1);     // the last block
  w.bits(1, 2);     // fixed Huffman codes
  // Literals 0-143 take the 8-bit codes from 0x30, 144-255 the 9-bit codes from 0x190.
  const auto literal = [&w](std::uint8_t byte) {
    if (byte < 144) {
      w.code(0x30u + byte, 8);
    } else {
      w.code(0x190u + (byte - 144u), 9);
    }
  };
  std::uint32_t a = 1, b = 0;  // Adler-32 of what is written so far
  for (const std::uint8_t byte : prefix) {
    literal(byte);
    a = (a + byte) % 65521u;
    b = (b + a) % 65521u;
  }
  literal(0);
  // Length code 285 (258 bytes), then distance code 0 (one byte back): 13 bits.
  const std::uint32_t match = BitWriter::reversed(0xC5, 8) | BitWriter::reversed(0, 5) << 8;
  for (std::uint64_t i = 0; i < matches; ++i) w.bits(match, 13);
  w.code(0, 7);  // end of block
  std::vector<std::uint8_t> out = w.finish();
  // Zeros leave the sum A as it is and add A to B once each.
  const std::uint64_t zeros = 1 + 258 * matches;
  b = static_cast<std::uint32_t>((b + zeros % 65521u * a) % 65521u);
  const std::uint32_t adler = b << 16 | a;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(adler >> shift));
  return out;
}

// The same as one dynamic-Huffman block that gives the 258-byte match a 1-bit code and its distance the
// other bit, so that each byte of the stream inflates to 1032 zeros, deflate's largest ratio. The
// literals of PREFIX take 9 bits (255 and the end of the block take 10).
inline std::vector<std::uint8_t> zlib_dense_zero_run(std::uint64_t matches,
                                                     const std::vector<std::uint8_t>& prefix = {}) {
  using detail::BitWriter;
  BitWriter w;
  w.reserve(static_cast<std::size_t>(matches / 4 + prefix.size() * 10 / 8 + 128));
  w.bits(0x78, 8);
  w.bits(0x01, 8);
  w.bits(1, 1);   // the last block
  w.bits(2, 2);   // dynamic Huffman codes
  w.bits(29, 5);  // 286 literal/length codes, up to 285
  w.bits(0, 5);   // one distance code
  w.bits(14, 4);  // 18 code-length code lengths, up to that of length 1
  // In the order 16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1: lengths 0, 1, 9 and 10
  // get 2-bit codes (00, 01, 10, 11), the others none.
  constexpr unsigned kCodeLengthLengths[18] = {0, 0, 0, 2, 0, 0, 2, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  for (const unsigned length : kCodeLengthLengths) w.bits(length, 3);
  const auto length_of = [&w](unsigned length) { w.code(length == 0 ? 0 : length == 1 ? 1 : length == 9 ? 2 : 3, 2); };
  for (unsigned symbol = 0; symbol < 286; ++symbol)
    length_of(symbol < 255 ? 9 : symbol <= 256 ? 10 : symbol == 285 ? 1 : 0);
  length_of(1);  // distance code 0
  // Canonical codes: 285 is 0; literals 0-254 are 256-510 in 9 bits; 255 and 256 are 1022 and 1023.
  const auto literal = [&w](std::uint8_t byte) {
    if (byte < 255) {
      w.code(256u + byte, 9);
    } else {
      w.code(1022, 10);
    }
  };
  std::uint32_t a = 1, b = 0;
  for (const std::uint8_t byte : prefix) {
    literal(byte);
    a = (a + byte) % 65521u;
    b = (b + a) % 65521u;
  }
  literal(0);
  // A match is two zero bits: length code 285, distance code 0.
  std::uint64_t left = matches;
  for (; left >= 16; left -= 16) w.bits(0, 32);
  w.bits(0, static_cast<unsigned>(2 * left));
  w.code(1023, 10);  // end of block
  std::vector<std::uint8_t> out = w.finish();
  const std::uint64_t zeros = 1 + 258 * matches;
  b = static_cast<std::uint32_t>((b + zeros % 65521u * a) % 65521u);
  const std::uint32_t adler = b << 16 | a;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(adler >> shift));
  return out;
}

// The compressed MRD form around STREAM: FF FF FF FF, TREE_SIZE, the stream's length, the stream.
inline std::vector<std::uint8_t> mrd_envelope(std::uint32_t tree_size, const std::vector<std::uint8_t>& stream) {
  std::vector<std::uint8_t> out;
  out.reserve(12 + stream.size());
  auto put = [&](std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  put(0xFFFFFFFFu);
  put(tree_size);
  put(static_cast<std::uint32_t>(stream.size()));
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

}  // namespace spokewright_test
