#pragma once
// UTF-8 checks and White_Space trimming. Texts from MRD files are byte strings that are usually, but not
// always, UTF-8; these helpers never assume validity.
#include <string>
#include <string_view>

namespace spokewright {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// The text with every ill-formed sequence replaced by U+FFFD, for showing byte strings (paths) as text.
std::string to_valid_utf8(std::string_view text);

// The text without the characters of the Unicode White_Space property at both ends.
// Ill-formed bytes are not white space, so trimming stops at them.
std::string_view trim_white_space(std::string_view text);

}  // namespace spokewright
