#pragma once
// Test-only bit writers. Table headers and LZ bit streams are written most significant bit first; the
// Huffman and tANS symbol streams least significant bit first. A backward stream is written in reading
// order and then laid in memory with its bytes reversed (its first byte last).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace oodle_test::encoder {

using Bytes = std::vector<std::uint8_t>;

class MsbBitWriter {
 public:
  // The low N bits of VALUE (N up to 32), the highest of them first.
  void put(std::uint64_t value, unsigned n) {
    for (unsigned i = n; i-- > 0;) put_bit(static_cast<unsigned>(value >> i) & 1u);
  }
  void put_bit(unsigned bit) {
    if (bits_ % 8 == 0) bytes_.push_back(0);
    if (bit) bytes_.back() |= static_cast<std::uint8_t>(0x80u >> (bits_ % 8));
    ++bits_;
  }
  // Z zero bits and a one: a unary value.
  void put_unary(unsigned zeros) {
    for (unsigned i = 0; i < zeros; ++i) put_bit(0);
    put_bit(1);
  }
  std::size_t bit_count() const { return bits_; }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  std::size_t bits_ = 0;
};

class LsbBitWriter {
 public:
  // The low N bits of VALUE (N up to 32), the lowest of them first.
  void put(std::uint64_t value, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      if (bits_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1u) bytes_.back() |= static_cast<std::uint8_t>(1u << (bits_ % 8));
      ++bits_;
    }
  }
  std::size_t bit_count() const { return bits_; }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  std::size_t bits_ = 0;
};

// A stream read from its end toward its start: the first byte written is the last in memory.
inline Bytes backward(Bytes bytes) {
  std::reverse(bytes.begin(), bytes.end());
  return bytes;
}

inline void append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

inline void put_le(Bytes& to, std::uint64_t value, unsigned count) {
  for (unsigned i = 0; i < count; ++i) to.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline void put_be(Bytes& to, std::uint64_t value, unsigned count) {
  for (unsigned i = count; i-- > 0;) to.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace oodle_test::encoder
