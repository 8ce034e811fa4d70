#pragma once
// Test-only writer of raw Oodle streams, built from the wire format alone (it shares no code with the
// decoder, so a misreading on one side shows). Each call appends one header or payload:
//
//   StreamBuilder().block(kLzna).fill(7).whole_match(0x4000).bytes()
//
// The quantum header form (16-bit for LZNA and BitKnit, 24-bit otherwise) follows the type of the last
// block(). stored_stream() builds the stored Oodle block that a PAK test needs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <vector>

namespace oodle_test {

inline constexpr std::uint8_t kLzna = 5;
inline constexpr std::uint8_t kKraken = 6;
inline constexpr std::uint8_t kMermaid = 10;
inline constexpr std::uint8_t kBitknit = 11;
inline constexpr std::uint8_t kLeviathan = 12;

inline constexpr std::size_t kBlockBytes = 0x40000;

struct BlockFlags {
  bool restart = false;
  bool uncompressed = false;
  bool checksums = false;
};

using Bytes = std::vector<std::uint8_t>;

inline Bytes repeat(std::size_t count, std::uint8_t value) { return Bytes(count, value); }

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Bytes 0, 1, 2, ... modulo 251 (a prime, so no period lines up with the format's sizes).
inline Bytes counting(std::size_t count, std::uint8_t first = 0) {
  Bytes out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>((first + i) % 251);
  return out;
}

// The bytes after a 16-bit whole-match header 0x3FFF for DISTANCE (1 or more).
inline Bytes whole_match_distance_bytes(std::uint64_t distance) {
  if (distance == 0) throw std::invalid_argument("a whole-match distance is at least 1");
  if (distance <= 0x8000) {
    const std::uint64_t d = distance + 0x7FFF;
    return {static_cast<std::uint8_t>(d >> 8), static_cast<std::uint8_t>(d)};
  }
  const std::uint64_t rest = distance - 0x8001;
  const std::uint64_t d = rest & 0x7FFF;
  std::uint64_t x = rest >> 15;
  Bytes out{static_cast<std::uint8_t>(d >> 8), static_cast<std::uint8_t>(d)};
  // Each byte below 0x80 stands for (byte + 0x80) at its 7-bit place; the closing byte for byte - 0x80.
  while (x >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(x & 0x7F));
    x = (x >> 7) - 1;
  }
  out.push_back(static_cast<std::uint8_t>(x + 0x80));
  return out;
}

class StreamBuilder {
 public:
  // Block header: first byte 0x0C | uncompressed << 6 | restart << 7; second byte type | checksums << 7.
  StreamBuilder& block(std::uint8_t type, BlockFlags flags = {}) {
    type_ = type;
    return raw({static_cast<std::uint8_t>(0x0C | (flags.uncompressed ? 0x40 : 0) | (flags.restart ? 0x80 : 0)),
                static_cast<std::uint8_t>(type | (flags.checksums ? 0x80 : 0))});
  }

  // A compressed quantum: its size (minus 1) in the header, then PAYLOAD.
  StreamBuilder& compressed(std::span<const std::uint8_t> payload) {
    const std::size_t limit = small_quanta() ? 0x3FFF : 0x3FFFF;
    if (payload.empty() || payload.size() > limit) throw std::invalid_argument("compressed quantum size");
    header(payload.size() - 1);
    return raw(payload);
  }
  StreamBuilder& compressed(std::initializer_list<std::uint8_t> payload) { return compressed(Bytes(payload)); }

  StreamBuilder& fill(std::uint8_t value) {
    header(small_quanta() ? 0x7FFF : 0x7FFFF);
    return raw({value});
  }

  // Stored quantum: only the 16-bit form has one (the Kraken family stores whole blocks instead).
  StreamBuilder& stored(std::span<const std::uint8_t> data) {
    if (!small_quanta()) throw std::logic_error("no stored quantum in the 24-bit form");
    header(0xBFFF);
    return raw(data);
  }

  StreamBuilder& whole_match(std::uint64_t distance) {
    if (!small_quanta()) throw std::logic_error("no whole-match quantum in the 24-bit form");
    header(0x3FFF);
    return raw(whole_match_distance_bytes(distance));
  }

  // A Kraken-family chunk header with bit 23 set (LZ-coded or stored chunk), then PAYLOAD.
  StreamBuilder& chunk(unsigned mode, std::span<const std::uint8_t> payload) {
    if (payload.size() > 0x7FFFF || mode > 15) throw std::invalid_argument("chunk header fields");
    const std::uint32_t v = 0x800000u | mode << 19 | static_cast<std::uint32_t>(payload.size());
    be(v, 3);
    return raw(payload);
  }

  StreamBuilder& be(std::uint64_t value, unsigned count) {
    for (unsigned i = count; i-- > 0;) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return *this;
  }
  StreamBuilder& raw(std::span<const std::uint8_t> data) {
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
  }
  StreamBuilder& raw(std::initializer_list<std::uint8_t> data) { return raw(Bytes(data)); }

  const Bytes& bytes() const { return bytes_; }

 private:
  bool small_quanta() const { return type_ == kLzna || type_ == kBitknit; }
  void header(std::uint64_t value) { be(value, small_quanta() ? 2 : 3); }

  std::uint8_t type_ = kKraken;
  Bytes bytes_;
};

// DATA as a stream of uncompressed blocks of TYPE, one block header per 0x40000 bytes: a valid stored
// Oodle block that decodes to DATA with an output of exactly DATA's size.
inline Bytes stored_stream(std::span<const std::uint8_t> data, std::uint8_t type = kKraken) {
  StreamBuilder builder;
  for (std::size_t at = 0; at < data.size(); at += kBlockBytes) {
    builder.block(type, {.uncompressed = true});
    builder.raw(data.subspan(at, std::min(kBlockBytes, data.size() - at)));
  }
  return builder.bytes();
}

}  // namespace oodle_test
