#pragma once
// The page, stored brotli-compressed inside the program and decompressed only when served.
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace spokewright {

struct EmbeddedAsset {
  std::string_view path;                      // request path, e.g. "/index.html"
  std::span<const unsigned char> compressed;  // brotli stream
  std::size_t size;                           // bytes once decompressed
};

namespace page_data {
// Filled by the build from the page's folder.
std::span<const EmbeddedAsset> generated_assets();
}  // namespace page_data

std::span<const EmbeddedAsset> embedded_assets();

// The asset stored under exactly PATH, or null.
const EmbeddedAsset* find_embedded_asset(std::string_view path);

// What a request for PATH is answered with: "/" and every path not in the table get the HTML
// document. Null only when the table has no "/index.html".
const EmbeddedAsset* resolve_page_request(std::string_view path);

std::expected<std::string, std::string> decompress_asset(const EmbeddedAsset& asset);

// The content type of a file by its extension.
std::string_view content_type_for(std::string_view path);

}  // namespace spokewright
