#pragma once
// Answers the web view's requests on the app's scheme from the embedded page.
#include <span>
#include <string>
#include <string_view>

#include "lib/embedded_page.hpp"

namespace spokewright::shell {

struct PageResponse {
  int status = 200;
  std::string reason;
  std::string content_type;
  std::string body;
};

// PATH is the request's path ("/", "/assets/x.js"); paths not in the table get the HTML document.
// Every response carries the content-security policy (see page_response_headers).
PageResponse serve_page_path(std::string_view path);

// Headers sent with every response of the scheme, in order.
std::span<const std::pair<std::string_view, std::string_view>> page_response_headers();

// The 32 x 32 PNG of the page (its favicon), which is also the window's icon; null when absent.
const EmbeddedAsset* find_window_icon(std::span<const EmbeddedAsset> assets);

}  // namespace spokewright::shell
