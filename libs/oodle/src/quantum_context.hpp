#pragma once
// The bounded byte regions one Kraken-family quantum decodes in, and the read and copy primitives that
// the chunk loop, the codecs and the entropy layer share. Every primitive checks its ranges against
// the region it touches and fails instead of reading or writing outside it; positions are offsets into
// one named region, never raw pointers, so a bad offset from the stream cannot escape a check.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "diagnostics.hpp"
#include "error.hpp"

namespace oodle {

static_assert(std::endian::native == std::endian::little, "the padded loads assume a little-endian host");

// Size of each of the two scratch buffers.
inline constexpr std::size_t kScratchSize = 0x40000;

enum class Region : std::uint8_t { Input, Output, ScratchA, ScratchB };

// The region names used in description texts ("Scratch[12]").
constexpr std::string_view region_name(Region region) {
  switch (region) {
    case Region::Input:
      return "Input";
    case Region::Output:
      return "Output";
    case Region::ScratchA:
      return "Scratch";
    case Region::ScratchB:
      return "Temp";
  }
  return "Null";
}

struct QuantumContext {
  std::span<const std::uint8_t> input{};  // the quantum's compressed bytes, exactly its compressed size
  std::size_t input_position = 0;
  std::span<std::uint8_t> output{};  // the whole output of the call; bytes before quantum_start are earlier output
  std::size_t output_position = 0;   // where decoding stands; the chunk loop advances it from quantum_start
  std::size_t quantum_start = 0;
  std::size_t quantum_end = 0;
  std::span<std::uint8_t> scratch_a{};  // kScratchSize bytes each, zeroed once per call, kept between quanta
  std::span<std::uint8_t> scratch_b{};
};

inline std::span<const std::uint8_t> region_bytes(const QuantumContext& context, Region region) {
  switch (region) {
    case Region::Input:
      return context.input;
    case Region::Output:
      return context.output;
    case Region::ScratchA:
      return context.scratch_a;
    case Region::ScratchB:
      return context.scratch_b;
  }
  return {};
}

// The input is read-only: asking for it here gives an empty region, which every range check refuses.
inline std::span<std::uint8_t> writable_region(QuantumContext& context, Region region) {
  switch (region) {
    case Region::Output:
      return context.output;
    case Region::ScratchA:
      return context.scratch_a;
    case Region::ScratchB:
      return context.scratch_b;
    case Region::Input:
      break;
  }
  return {};
}

// True when [position, position + length) lies inside a region of SIZE bytes; immune to overflow.
constexpr bool range_fits(std::size_t size, std::size_t position, std::size_t length) {
  return position <= size && length <= size - position;
}

// The N bytes (1 to 8) at P as a big-endian number.
inline Result<std::uint64_t> read_be(std::span<const std::uint8_t> bytes, std::size_t p, unsigned n) {
  if (n == 0 || n > 8 || !range_fits(bytes.size(), p, n)) return fail();
  std::uint64_t value = 0;
  for (unsigned i = 0; i < n; ++i) value = (value << 8) | bytes[p + i];
  return value;
}

inline Result<std::uint64_t> read_be(const QuantumContext& context, std::size_t p, unsigned n) {
  return read_be(context.input, p, n);
}

// Up to 8 bytes from P as a little-endian number; bytes at or past the region's end count as 0.
inline std::uint64_t load_padded_8(std::span<const std::uint8_t> region, std::size_t p) {
  std::uint64_t value = 0;
  if (p >= region.size()) return 0;
  std::memcpy(&value, region.data() + p, std::min<std::size_t>(8, region.size() - p));
  return value;
}

struct Padded16 {
  std::uint64_t low = 0;   // bytes 0-7, little-endian
  std::uint64_t high = 0;  // bytes 8-15
};

inline Padded16 load_padded_16(std::span<const std::uint8_t> region, std::size_t p) {
  if (p >= region.size()) return {};
  return {load_padded_8(region, p), load_padded_8(region, p + 8)};
}

namespace detail {

// Bytewise sum modulo 256 of two 8-byte words.
constexpr std::uint64_t add_bytes(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  return ((a & kLow7) + (b & kLow7)) ^ ((a ^ b) & kHigh);
}

// Writes the first COUNT bytes of VALUE at P, cut at the region's end.
inline void store_cut(std::span<std::uint8_t> region, std::size_t p, std::uint64_t value, std::size_t count) {
  if (p >= region.size()) return;
  std::memcpy(region.data() + p, &value, std::min(count, region.size() - p));
}

}  // namespace detail

// Copies a match of N bytes from output position S to output position D. Ranges that do not overlap
// move as one block; overlapping ones move in steps of 8 bytes, each step read whole before it is
// written. For distances of 8 and more that is a forward byte copy; for 1 to 7 it is not, and the
// codecs' streams are made for exactly this step result.
inline Result<void> copy_match(QuantumContext& context, std::size_t d, std::size_t s, std::size_t n) {
  const std::size_t size = context.output.size();
  const std::size_t far = std::max(d, s);
  const std::size_t distance = d > s ? d - s : s - d;
  const bool fits = range_fits(size, far, n);
  std::uint8_t* out = context.output.data();
  if (n < distance) {
    if (!fits) return fail("Expected {} <= {}", far + n, size);
    std::memcpy(out + d, out + s, n);
    return {};
  }
  if (!fits) return fail();
  std::uint8_t* dst = out + d;
  const std::uint8_t* src = out + s;
  for (; n >= 8; n -= 8, dst += 8, src += 8) {
    std::uint64_t step;
    std::memcpy(&step, src, 8);
    std::memcpy(dst, &step, 8);
  }
  if (n != 0) {
    std::uint8_t step[8];
    std::memcpy(step, src, n);
    std::memcpy(dst, step, n);
  }
  return {};
}

// Writes N output bytes at D, each a literal byte (from scratch A or scratch B at P) plus the output
// byte at S, modulo 256. Works in steps of 8 or 16 bytes, so the last step may write up to 15 bytes past
// D + N (cut at the output's end): those lie ahead of the decode position and are overwritten later.
inline Result<void> add_delta_literals(QuantumContext& context, Region literals, std::size_t d, std::size_t p,
                                       std::size_t s, std::size_t n) {
  if (literals != Region::ScratchA && literals != Region::ScratchB) return fail();
  const std::span<const std::uint8_t> lit = region_bytes(context, literals);
  const std::span<std::uint8_t> out = context.output;
  if (n == 0) return {};
  if (d > out.size() || s > out.size() || p > lit.size()) return fail();
  const std::size_t distance = d > s ? d - s : s - d;
  if (n >= 9 && distance >= 16) {
    // Steps that start at or past the output's end would write nothing, so the loop stops there.
    for (std::size_t k = 0; k < n && d + k < out.size(); k += 16) {
      const Padded16 a = load_padded_16(lit, p + k);
      const Padded16 b = load_padded_16(out, s + k);
      detail::store_cut(out, d + k, detail::add_bytes(a.low, b.low), 8);
      detail::store_cut(out, d + k + 8, detail::add_bytes(a.high, b.high), 8);
    }
  } else {
    for (std::size_t k = 0; k < n && d + k < out.size(); k += 8) {
      const std::uint64_t sum = detail::add_bytes(load_padded_8(lit, p + k), load_padded_8(out, s + k));
      detail::store_cut(out, d + k, sum, 8);
    }
  }
  return {};
}

// Copies N bytes from region FROM at R to region TO at Q as one block (every byte read before any is
// written, also inside one region). The source range is checked first; nothing moves on a failure.
inline Result<void> copy_region(QuantumContext& context, Region to, Region from, std::size_t q, std::size_t r,
                                std::size_t n) {
  const std::span<const std::uint8_t> source = region_bytes(context, from);
  if (!range_fits(source.size(), r, n)) return fail();
  const std::span<std::uint8_t> destination = writable_region(context, to);
  if (!range_fits(destination.size(), q, n)) return fail();
  if (n != 0) std::memmove(destination.data() + q, source.data() + r, n);
  return {};
}

}  // namespace oodle
