#include "platform/unicode_case/unicode_case.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace spokewright {

std::string full_lowercase(std::string_view text) {
  bool ascii = true;
  for (unsigned char c : text) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  // ICU counts in 32-bit lengths; a longer text is folded in its ASCII letters only.
  if (ascii || text.size() > 0x7fffffffu) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString wide =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  wide.toLower(icu::Locale::getRoot());
  std::string out;
  wide.toUTF8String(out);
  return out;
}

}  // namespace spokewright
