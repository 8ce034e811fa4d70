#pragma once
// HTTPS GET through libcurl with a size cap and per-chunk callbacks.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace spokewright::updater {

struct TransferOptions {
  std::chrono::milliseconds timeout{15000};
  std::size_t max_bytes = 0;
  std::string user_agent;
  // Test servers only: also accept plain HTTP to 127.0.0.1.
  bool allow_loopback_http = false;
};

struct TransferCallbacks {
  // Once, before the first chunk (or at the end for an empty body), with the announced length if any.
  std::function<void(std::optional<std::uint64_t>)> on_start;
  std::function<void(std::span<const std::uint8_t>)> on_chunk;
};

// HTTPS only, unless the loopback exception applies; redirects must stay on HTTPS.
std::expected<void, std::string> check_url_allowed(std::string_view url, bool allow_loopback_http);

std::expected<std::vector<std::uint8_t>, std::string> fetch(std::string_view url, const TransferOptions& options,
                                                            const TransferCallbacks& callbacks = {});

}  // namespace spokewright::updater
