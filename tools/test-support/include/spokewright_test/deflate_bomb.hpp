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

// A zlib stream (header, deflate data, Adler-32) that inflates to 1 + 258 * MATCHES zero bytes.
inline std::vector<std::uint8_t> zlib_zero_run(std::uint64_t matches) {
  using detail::BitWriter;
  BitWriter w;
  w.reserve(static_cast<std::size_t>(matches * 13 / 8 + 16));
  w.bits(0x78, 8);
  w.bits(0x01, 8);  // 0x7801: deflate, 32 KiB window, a valid header check
  w.bits(1, 1);     // the last block
  w.bits(1, 2);     // fixed Huffman codes
  w.code(0x30, 8);  // literal 0
  // Length code 285 (258 bytes), then distance code 0 (one byte back): 13 bits.
  const std::uint32_t match = BitWriter::reversed(0xC5, 8) | BitWriter::reversed(0, 5) << 8;
  for (std::uint64_t i = 0; i < matches; ++i) w.bits(match, 13);
  w.code(0, 7);  // end of block
  std::vector<std::uint8_t> out = w.finish();
  // Adler-32 of N zero bytes: the sum A stays 1, so B is N modulo 65521.
  const std::uint64_t n = 1 + 258 * matches;
  const std::uint32_t adler = static_cast<std::uint32_t>(n % 65521u) << 16 | 1u;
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
