#pragma once
// Full Unicode lower-casing (language-independent, context-sensitive: a final sigma, "İ" to "i" + U+0307).
#include <string>
#include <string_view>

namespace spokewright {

// TEXT must be UTF-8; an ill-formed sequence comes out as U+FFFD. ASCII-only texts take a fast path.
std::string full_lowercase(std::string_view text);

}  // namespace spokewright
