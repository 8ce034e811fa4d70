/*
 * Walks byte strings one decode step at a time, so validation, replacement and trimming agree on
 * what counts as a sequence. A step consumes at least one byte even on broken input, which is what
 * ends the loops.
 */
#include "text/utf8.hpp"

#include <unicode/uchar.h>

#include "text/utf8_decode.hpp"

namespace spokewright {

namespace {

bool is_white_space(char32_t cp) {
  if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
  return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const auto step = detail::decode_utf8_at(text, pos);
    if (!step.valid) return false;
    pos += step.length;
  }
  return true;
}

std::string lossy_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto step = detail::decode_utf8_at(text, pos);
    if (step.valid) {
      out.append(text.substr(pos, step.length));
    } else {
      // The three bytes of U+FFFD. One bad byte becomes three, so the output can outgrow the
      // reserved size.
      out.append("\xEF\xBF\xBD");
    }
    pos += step.length;
  }
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end) {
    const auto step = detail::decode_utf8_at(text, begin);
    if (!step.valid || !is_white_space(step.code_point)) break;
    begin += step.length;
  }
  // For a text of white space alone, begin has already reached end: this loop does not run and the
  // result is empty.
  while (end > begin) {
    const auto step = detail::decode_utf8_before(text, end);
    if (!step.valid || !is_white_space(step.code_point)) break;
    end -= step.length;
  }
  return text.substr(begin, end - begin);
}

}  // namespace spokewright
