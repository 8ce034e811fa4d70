/*
 * Looks files up in the build's generated asset table and prepares them for serving. A request
 * path is first resolved to a table entry, whose brotli bytes are then unpacked into a fresh
 * string; the content type is worked out separately, from a path's extension alone. Nothing is
 * cached, so each decompression repeats the work.
 */
#include "lib/embedded_page.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include <fmt/format.h>

namespace spokewright {

std::span<const EmbeddedAsset> embedded_assets() { return page_data::generated_assets(); }

const EmbeddedAsset* find_embedded_asset(std::string_view path) {
  for (const auto& asset : embedded_assets()) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

const EmbeddedAsset* resolve_page_request(std::string_view path) {
  // The "/" test sends the root to the document even if the table had an entry under "/". A
  // mistyped "/missing.js" also gets the HTML document, not a null.
  if (const EmbeddedAsset* exact = find_embedded_asset(path); exact != nullptr && path != "/") return exact;
  return find_embedded_asset("/index.html");
}

std::expected<std::string, std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  // In and out value: the decoder reads it as the room available and overwrites it with the bytes
  // written. A stream longer than asset.size fails in the decoder, a shorter one fails the
  // comparison below.
  std::size_t produced = out.size();
  const auto result = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &produced,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || produced != asset.size) {
    return std::unexpected(fmt::format("Could not decompress embedded file {}", asset.path));
  }
  return out;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".svg", "image/svg+xml"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "/v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  // Only the last dot counts, so "/app.min.JS" gives ".JS", lowered to ".js" to match the table.
  std::string ext(path.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace spokewright
