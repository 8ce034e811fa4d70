// Primitives and the length-prefixed PAK string, plus the path hash of the V10+ path-hash index.
#include <unicode/ustring.h>

#include <limits>
#include <type_traits>

#include "internal.hpp"
#include "pak/format.hpp"

namespace pak {
namespace {

// UTF-8 with every ill-formed sequence replaced by U+FFFD, one per maximal ill-formed subpart.
std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const std::uint8_t lead = bytes[i];
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // Stays 0 for bytes that cannot start a sequence: 80 to C1 and F5 to FF.
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      // Some leads narrow the range of the second byte: E0 and F0 to exclude overlong forms, ED to
      // exclude surrogates, and F4 to stay within U+10FFFF.
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    std::size_t good = length == 0 ? 0 : 1;
    // Counts the bytes that fit, lead included, and stops at the first misfit or at the end of the
    // input.
    while (good > 0 && good < length && i + good < n) {
      const std::uint8_t b = bytes[i + good];
      const std::uint8_t lo = good == 1 ? low : 0x80;
      const std::uint8_t hi = good == 1 ? high : 0xBF;
      if (b < lo || b > hi) break;
      ++good;
    }
    if (length != 0 && good == length) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), length);
      i += length;
    } else {
      out.append("\xEF\xBF\xBD");
      // Skips just the bytes that fitted, or one byte for an impossible lead. E2 82 41 gives one
      // U+FFFD for the first two bytes, and 41 is then decoded as a letter.
      i += good == 0 ? 1 : good;
    }
  }
  return out;
}

// Decodes little-endian units up to the first zero unit or the end. Unlike the UTF-8 decoder it
// replaces nothing: a lone surrogate fails the whole string. An odd last byte is ignored.
PakResult<std::string> decode_utf16(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() / 2);
  const std::size_t units = bytes.size() / 2;
  auto unit = [&](std::size_t k) {
    return static_cast<std::uint32_t>(bytes[2 * k] | (static_cast<std::uint32_t>(bytes[2 * k + 1]) << 8));
  };
  for (std::size_t k = 0; k < units; ++k) {
    const std::uint32_t u = unit(k);
    if (u == 0) break;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (k + 1 >= units) return std::unexpected(PakError::utf16_failure());
      const std::uint32_t v = unit(k + 1);
      if (v < 0xDC00 || v > 0xDFFF) return std::unexpected(PakError::utf16_failure());
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step
      // of k then passes over the second unit.
      detail::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
      ++k;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::unexpected(PakError::utf16_failure());
    } else {
      detail::append_utf8(out, u);
    }
  }
  return out;
}

// Strict UTF-8 to UTF-16; false for ill-formed text.
bool encode_utf16(std::string_view text, std::vector<std::uint16_t>& units) {
  // On a false result units may hold the part converted so far, so the caller must discard it.
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    std::uint32_t cp = 0;
    std::size_t length = 0;
    if (lead < 0x80) {
      cp = lead;
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      cp = lead & 0x1F;
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      cp = lead & 0x0F;
      length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      cp = lead & 0x07;
      length = 4;
    } else {
      return false;
    }
    // Catches a sequence cut off by the end of the text before the loop below would read past it.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto b = static_cast<std::uint8_t>(text[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Two-byte overlongs need no test, since leads C0 and C1 were already refused. The next line
    // also refuses surrogates and values above U+10FFFF.
    const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp >= 0x10000) {
      // The reverse of the pairing in decode_utf16: U+1F600 less 0x10000 is F600, whose upper bits
      // give D83D and whose low ten bits give DE00.
      units.push_back(static_cast<std::uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      units.push_back(static_cast<std::uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<std::uint16_t>(cp));
    }
    i += length;
  }
  return true;
}

template <class Stream>
PakResult<std::string> read_pak_string_from(Stream& stream) {
  std::uint32_t raw = 0;
  PAK_TRY_ASSIGN(raw, detail::read_u32(stream));
  // The sign selects the encoding: a positive count is in bytes, a negative one in UTF-16 units.
  // For -3 raw is FFFFFFFD, ~raw is 2, and the length comes to (2 + 1) * 2 = 6 bytes.
  const auto n = static_cast<std::int32_t>(raw);
  if (n == 0) return std::string();
  // -n as an unsigned count: 2^31 for the smallest n.
  const std::uint64_t length = n > 0 ? static_cast<std::uint64_t>(n) : (std::uint64_t{~raw} + 1) * 2;
  // Tested before any allocation, so a corrupt length cannot ask for more memory than the stream
  // has bytes.
  if (length > stream.remaining()) return std::unexpected(PakError::end_of_data());
  std::span<const std::uint8_t> bytes;
  std::vector<std::uint8_t> copy;
  // A MemoryStream lends a view of its own bytes without a copy. Other streams fill copy, which
  // must stay in scope as long as bytes points into it.
  if constexpr (std::is_same_v<Stream, MemoryStream>) {
    PAK_TRY_ASSIGN(bytes, stream.take(length));
  } else {
    copy.resize(length);
    PAK_TRY(stream.read_into(copy));
    bytes = copy;
  }
  if (n > 0) {
    std::size_t end = 0;
    bool ascii = true;
    // The text ends at the first zero byte, but the full length has already been consumed, so the
    // stream stands at the next field whatever follows the zero.
    while (end < bytes.size() && bytes[end] != 0) {
      ascii = ascii && bytes[end] < 0x80;
      ++end;
    }
    if (ascii) return std::string(reinterpret_cast<const char*>(bytes.data()), end);
    return decode_utf8_lossy(bytes.first(end));
  }
  return decode_utf16(bytes);
}

// The 64-bit FNV parameters. Changing either one changes all path hashes and breaks lookups in
// existing indexes.
constexpr std::uint64_t kFnvOffsetBasis = 0xCBF29CE484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001B3ull;

}  // namespace

namespace detail {
PakResult<std::string> read_pak_string(MemoryStream& s) { return read_pak_string_from(s); }
PakResult<std::string> read_pak_string(PakStream& s) { return read_pak_string_from(s); }
}  // namespace detail

PakResult<std::uint8_t> read_u8(PakStream& stream) { return detail::read_u8(stream); }
PakResult<std::uint32_t> read_u32(PakStream& stream) { return detail::read_u32(stream); }
// Reinterprets the same 32 bits as signed, so FFFFFFFF reads as -1.
PakResult<std::int32_t> read_i32(PakStream& stream) {
  auto v = detail::read_u32(stream);
  if (!v) return std::unexpected(std::move(v).error());
  return static_cast<std::int32_t>(*v);
}
PakResult<std::uint64_t> read_u64(PakStream& stream) { return detail::read_u64(stream); }
PakResult<bool> read_bool(PakStream& stream) { return detail::read_bool(stream); }

PakResult<std::vector<std::uint8_t>> read_exact_bytes(PakStream& stream, std::uint64_t n) {
  // Refuses a count beyond the stream's remaining bytes before memory is reserved; a count that
  // passes may still be too large to allocate, which becomes an error below.
  if (n > stream.remaining()) return std::unexpected(PakError::end_of_data());
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(n);
  } catch (const std::bad_alloc&) {
    return std::unexpected(PakError::message("cannot allocate " + std::to_string(n) + " bytes"));
  }
  PAK_TRY(stream.read_into(bytes));
  return bytes;
}

PakResult<std::string> read_pak_string(PakStream& stream) { return read_pak_string_from(stream); }

void write_u8(std::vector<std::uint8_t>& out, std::uint8_t value) { out.push_back(value); }
void write_u32(std::vector<std::uint8_t>& out, std::uint32_t value) { detail::put_le(out, value, 4); }
void write_i32(std::vector<std::uint8_t>& out, std::int32_t value) {
  detail::put_le(out, static_cast<std::uint32_t>(value), 4);
}
void write_u64(std::vector<std::uint8_t>& out, std::uint64_t value) { detail::put_le(out, value, 8); }
void write_bool(std::vector<std::uint8_t>& out, bool value) { out.push_back(value ? 1 : 0); }

// ASCII text is stored as bytes with a positive count, other text as UTF-16 with a negative one,
// and both counts include the terminator. "ab" gives the count 3 and then 61 62 00; an empty
// string gives the count 1 and one zero byte. Each check comes before the first write, so a
// failure leaves out unchanged.
PakResult<void> write_pak_string(std::vector<std::uint8_t>& out, std::string_view text) {
  constexpr std::uint64_t kMaxLength = std::numeric_limits<std::int32_t>::max();
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<std::uint8_t>(c) < 0x80;
  if (ascii) {
    if (text.size() + 1 > kMaxLength) return std::unexpected(PakError::message("string too long for a pak string"));
    write_i32(out, static_cast<std::int32_t>(text.size() + 1));
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
    return {};
  }
  std::vector<std::uint16_t> units;
  if (!encode_utf16(text, units))
    return std::unexpected(PakError::message("string is not valid UTF-8: " + std::string(text)));
  if (units.size() + 1 > kMaxLength) return std::unexpected(PakError::message("string too long for a pak string"));
  // The limit above keeps this negation within range. One unit of text gives -2, followed by 4
  // bytes.
  write_i32(out, -static_cast<std::int32_t>(units.size() + 1));
  for (std::uint16_t u : units) detail::put_le(out, u, 2);
  detail::put_le(out, 0, 2);
  return {};
}

std::uint64_t fnv64_path_hash(std::string_view path, std::uint64_t seed) {
  // Unsigned addition, so a large seed wraps modulo 2^64.
  std::uint64_t hash = kFnvOffsetBasis + seed;
  // FNV-1a over the two bytes of a 16-bit unit, low byte first. An ASCII letter thus mixes its
  // code and then a zero, as its UTF-16 form would, which keeps both branches below consistent.
  auto mix = [&hash](std::uint16_t unit) {
    hash = (hash ^ (unit & 0xFFu)) * kFnvPrime;
    hash = (hash ^ (unit >> 8)) * kFnvPrime;
  };
  bool ascii = true;
  for (char c : path) ascii = ascii && static_cast<std::uint8_t>(c) < 0x80;
  if (ascii) {
    for (char c : path) {
      auto b = static_cast<std::uint8_t>(c);
      // Hashing ignores case: upper-case letters are folded here, and by ICU for other text.
      if (b >= 'A' && b <= 'Z') b = static_cast<std::uint8_t>(b + 32);
      mix(b);
    }
    return hash;
  }
  // Keeps the int32_t casts below in range, including the buffer of three units per source unit.
  if (path.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 4)) return hash;
  UErrorCode status = U_ZERO_ERROR;
  // UTF-16 never needs more units than UTF-8 needs bytes, so this size also leaves room for a
  // terminator.
  std::vector<UChar> source(path.size() + 1);
  int32_t source_length = 0;
  u_strFromUTF8WithSub(source.data(), static_cast<int32_t>(source.size()), &source_length, path.data(),
                       static_cast<int32_t>(path.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return hash;
  // Full lower-casing can lengthen the text (U+0130 becomes two units); retry with the size asked for.
  std::vector<UChar> lower(static_cast<std::size_t>(source_length) * 3 + 1);
  status = U_ZERO_ERROR;
  int32_t lower_length =
      u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), source.data(), source_length, "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    // After an overflow ICU reports the full length needed. The status has to be reset as well,
    // because ICU calls return at once when given a failed status.
    lower.resize(static_cast<std::size_t>(lower_length) + 1);
    status = U_ZERO_ERROR;
    lower_length =
        u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), source.data(), source_length, "", &status);
  }
  if (U_FAILURE(status)) return hash;
  for (int32_t k = 0; k < lower_length; ++k) mix(static_cast<std::uint16_t>(lower[static_cast<std::size_t>(k)]));
  return hash;
}

}  // namespace pak
