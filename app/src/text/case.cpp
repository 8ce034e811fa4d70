#include "text/case.hpp"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

namespace spokewright {

namespace {

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// The root locale: the language-independent full mapping. A case map may be shared across threads for
// the const operation used here, but one per thread keeps that question out of the way.
UCaseMap* root_case_map() {
  thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, CaseMapCloser>(ucasemap_open("", 0, &status));
  }();
  return map.get();
}

}  // namespace

void append_ascii_lower(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  out.append(text);
  for (std::size_t i = start; i < out.size(); ++i) out[i] = ascii_lower(out[i]);
}

bool fold_ascii_text(char* to, std::string_view text) {
  const std::size_t size = text.size();
  if (size < 8) {
    for (std::size_t i = 0; i < size; ++i) {
      if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
      to[i] = ascii_lower(text[i]);
    }
    return true;
  }
  // The last eight bytes end where the text does, folding some bytes twice.
  for (std::size_t i = 0; i < size; i += 8) {
    i = std::min(i, size - 8);
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if ((word & kAsciiHighBits) != 0) return false;
    word = fold_ascii_word(word);
    std::memcpy(to + i, &word, 8);
  }
  return true;
}

void append_unicode_lower(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  out.resize(start + text.size());
  if (fold_ascii_text(out.data() + start, text)) return;
  out.resize(start);
  UCaseMap* map = root_case_map();
  if (map == nullptr || text.size() > static_cast<std::size_t>(INT32_MAX / 3)) {
    // Without ICU (it failed to open) or for absurd sizes, fold what we can rather than fail.
    append_ascii_lower(out, text);
    return;
  }
  // Lower case grows a UTF-8 text by at most 3/2 (e.g. U+023A, 2 bytes, to U+2C65, 3 bytes); start with
  // the input size plus slack and retry once with the exact size ICU reports.
  std::size_t capacity = text.size() + text.size() / 2 + 4;
  for (int attempt = 0; attempt < 2; ++attempt) {
    out.resize(start + capacity);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = ucasemap_utf8ToLower(map, out.data() + start, static_cast<int32_t>(capacity), text.data(),
                                                static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && length > 0) {
      capacity = static_cast<std::size_t>(length);
      continue;
    }
    if (U_FAILURE(status) || length < 0) break;
    out.resize(start + static_cast<std::size_t>(length));
    return;
  }
  out.resize(start);
  append_ascii_lower(out, text);
}

std::string unicode_lower(std::string_view text) {
  std::string out;
  append_unicode_lower(out, text);
  return out;
}

std::string ascii_lowercase(std::string_view text) {
  std::string out;
  append_ascii_lower(out, text);
  return out;
}

std::string ascii_uppercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace spokewright
