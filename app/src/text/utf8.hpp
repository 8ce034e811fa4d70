#pragma once
// UTF-8 checks and White_Space trimming. Texts from MRD files are byte strings that are usually, but not
// always, UTF-8; these helpers never assume validity.
#include <string>
#include <string_view>

namespace spokewright {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// The text with each ill-formed sequence replaced by one U+FFFD, for showing byte strings (paths) as
// text. A sequence ends at the first byte that cannot continue it (the maximal-subpart practice): a cut
// "\xE2\x82" gives one U+FFFD; a lead that no valid sequence starts with ("\xC0", "\xF5", "\xED"
// before "\xA0"), or a stray continuation byte, is a sequence of its own.
std::string lossy_utf8(std::string_view text);

// The text without the characters of the Unicode White_Space property at both ends.
// Ill-formed bytes are not white space, so trimming stops at them.
std::string_view trim_white_space(std::string_view text);

}  // namespace spokewright
