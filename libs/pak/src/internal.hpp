/*
 * Reads little-endian integers, booleans, digests and length-prefixed strings from streams, and
 * appends integers and UTF-8 text to growing buffers. The read templates need only a read_into on
 * the stream, and they hand any failure up as a PakResult through the two macros. Wider integers
 * pass through read_le and booleans through read_u8, so the byte order is settled in one place;
 * put_le is the writing counterpart of read_le.
 */
#pragma once
// Helpers shared by the PAK sources; not part of the library's interface.
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "pak/io.hpp"
#include "pak/types.hpp"

// Propagates the error of a PakResult; assigns its value to LHS otherwise.
#define PAK_TRY_ASSIGN(lhs, expr)                                                     \
  do {                                                                                \
    auto pak_try_result_ = (expr);                                                    \
    if (!pak_try_result_) return std::unexpected(std::move(pak_try_result_).error()); \
    lhs = std::move(*pak_try_result_);                                                \
  } while (0)

// For results whose value is not needed. Like PAK_TRY_ASSIGN it returns from the enclosing
// function, so that function must itself return a PakResult.
#define PAK_TRY(expr)                                                                 \
  do {                                                                                \
    auto pak_try_result_ = (expr);                                                    \
    if (!pak_try_result_) return std::unexpected(std::move(pak_try_result_).error()); \
  } while (0)

namespace pak::detail {

// Little-endian reads over any stream type; with MemoryStream (final) the calls are direct.
template <class Stream>
PakResult<std::uint64_t> read_le(Stream& stream, unsigned width) {
  // The buffer bounds width at 8; a larger width would read past its end.
  std::uint8_t bytes[8] = {};
  PAK_TRY(stream.read_into(std::span<std::uint8_t>(bytes, width)));
  std::uint64_t value = 0;
  // Goes from the last byte to the first, so the bytes 34 12 with width 2 give 0x12 and then
  // 0x1234.
  for (unsigned i = width; i-- > 0;) value = (value << 8) | bytes[i];
  return value;
}

template <class Stream>
PakResult<std::uint8_t> read_u8(Stream& s) {
  std::uint8_t b = 0;
  PAK_TRY(s.read_into(std::span<std::uint8_t>(&b, 1)));
  return b;
}
template <class Stream>
PakResult<std::uint32_t> read_u32(Stream& s) {
  auto v = read_le(s, 4);
  if (!v) return std::unexpected(std::move(v).error());
  return static_cast<std::uint32_t>(*v);
}
template <class Stream>
PakResult<std::uint64_t> read_u64(Stream& s) {
  return read_le(s, 8);
}
template <class Stream>
PakResult<bool> read_bool(Stream& s) {
  auto b = read_u8(s);
  if (!b) return std::unexpected(std::move(b).error());
  // Strict on purpose of the format: 0 and 1 pass, while a byte such as 2 is an error that carries
  // the byte found.
  if (*b > 1) return std::unexpected(PakError::not_boolean(*b));
  return *b == 1;
}
template <class Stream>
PakResult<Sha1Digest> read_digest(Stream& s) {
  Sha1Digest d{};
  PAK_TRY(s.read_into(d));
  return d;
}

PakResult<std::string> read_pak_string(MemoryStream& s);
PakResult<std::string> read_pak_string(PakStream& s);
PakResult<PakEntry> read_entry_record(MemoryStream& s, PakVersion version);

// read_entry_data with LIMIT in place of kMaxEntrySize, so that tests can reach the cap cheaply.
PakResult<void> read_entry_data_limited(const PakArchive& archive, const PakEntry& entry, PakStream& stream,
                                        std::vector<std::uint8_t>& output, std::uint64_t limit);

// Low byte first: 0x1234 with width 4 appends 34 12 00 00. Bits above the width are dropped, and
// width must not exceed 8.
inline void put_le(std::vector<std::uint8_t>& out, std::uint64_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Appends a code point as UTF-8.
inline void append_utf8(std::string& out, std::uint32_t cp) {
  // The value is not checked here, so callers must pass no surrogate and nothing above 0x10FFFF.
  // U+20AC takes the three-byte branch and becomes E2 82 AC.
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace pak::detail
