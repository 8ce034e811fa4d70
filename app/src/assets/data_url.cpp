/*
 * Turns raw bytes into the text of a data URL, growing one output string in place so that a large
 * image needs no second Base64 buffer.
 */
#include "assets/data_url.hpp"

#include <openssl/evp.h>

#include <algorithm>

namespace spokewright {

void append_base64(std::string& out, std::span<const std::uint8_t> bytes, std::size_t piece) {
  // Only a multiple of 3 encodes without "=", so the pieces join into one valid text: 8 becomes 6,
  // and 0, 1 or 2 become 3.
  piece = std::max<std::size_t>(3, piece - piece % 3);
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const std::size_t n = std::min(piece, bytes.size() - at);
    const std::size_t start = out.size();
    out.resize(start + (n + 2) / 3 * 4 + 1);  // EVP_EncodeBlock ends its text with a NUL
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + start), bytes.data() + at, static_cast<int>(n));
    out.resize(start + static_cast<std::size_t>(written));
  }
}

std::string data_url(std::string_view mime_type, std::span<const std::uint8_t> bytes) {
  std::string out = "data:";
  out += mime_type;
  out += ";base64,";
  append_base64(out, bytes);
  return out;
}

}  // namespace spokewright
