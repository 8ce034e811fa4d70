/*
 * Turns a request path into a complete response: the path is resolved to an embedded asset, the
 * asset is decompressed, and a failure of either step becomes a plain-text error response instead.
 * The fixed headers are not part of PageResponse, so whoever sends one has to add those of
 * page_response_headers itself.
 */
#include "platform/shell/page_server.hpp"

#include <array>
#include <utility>

#include "lib/config.hpp"

namespace spokewright::shell {
namespace {

const std::array<std::pair<std::string_view, std::string_view>, 3> kHeaders{{
    {"Content-Security-Policy", config::kContentSecurityPolicy},
    // The type is ours, never guessed from the bytes.
    {"X-Content-Type-Options", "nosniff"},
    // The page changes with the program; a cached copy of an older build must never be served.
    {"Cache-Control", "no-store"},
}};

PageResponse plain(int status, std::string reason, std::string body) {
  return PageResponse{status, std::move(reason), "text/plain; charset=utf-8", std::move(body)};
}

}  // namespace

PageResponse serve_page_path(std::string_view path) {
  const EmbeddedAsset* asset = resolve_page_request(path.empty() ? std::string_view("/") : path);
  if (asset == nullptr) return plain(404, "Not Found", "The page is not part of this program");
  auto bytes = decompress_asset(*asset);
  if (!bytes) return plain(500, "Internal Server Error", bytes.error());
  return PageResponse{200, "OK", std::string(content_type_for(asset->path)), std::move(*bytes)};
}

std::span<const std::pair<std::string_view, std::string_view>> page_response_headers() { return kHeaders; }

const EmbeddedAsset* find_window_icon(std::span<const EmbeddedAsset> assets) {
  for (const auto& asset : assets) {
    // For a path without a slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is
    // taken as the name.
    const std::string_view name = asset.path.substr(asset.path.rfind('/') + 1);
    if (asset.path.starts_with("/assets/") && name.starts_with("32x32") && name.ends_with(".png")) return &asset;
  }
  return nullptr;
}

}  // namespace spokewright::shell
