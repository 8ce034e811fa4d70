#pragma once
// Images handed to the page as data URLs: "data:" + MIME type + ";base64," + standard Base64 (RFC 4648
// alphabet, filled up with "=").
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace spokewright {

// OpenSSL takes an int length: the bytes go in pieces of this many (a multiple of 3, far below INT_MAX).
inline constexpr std::size_t kBase64Piece = std::size_t{3} << 28;

// Appends the Base64 text of BYTES, encoded PIECE bytes at a time (rounded down to a multiple of 3).
void append_base64(std::string& out, std::span<const std::uint8_t> bytes, std::size_t piece = kBase64Piece);
std::string data_url(std::string_view mime_type, std::span<const std::uint8_t> bytes);

}  // namespace spokewright
