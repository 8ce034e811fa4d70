#include "text/csv.hpp"

#include <array>
#include <cstring>

#include <fmt/format.h>

#include "text/utf8.hpp"
#include "text/utf8_decode.hpp"

namespace spokewright {
namespace {

// The bytes that end an unquoted field.
constexpr std::array<bool, 256> kFieldEnds = [] {
  std::array<bool, 256> ends{};
  ends[static_cast<unsigned char>(',')] = true;
  ends[static_cast<unsigned char>('\r')] = true;
  ends[static_cast<unsigned char>('\n')] = true;
  return ends;
}();

// The bytes that make a written field quoted.
constexpr std::array<bool, 256> kNeedsQuotes = [] {
  std::array<bool, 256> quoted = kFieldEnds;
  quoted[static_cast<unsigned char>('"')] = true;
  return quoted;
}();

bool is_line_end(char c) { return c == '\r' || c == '\n'; }

// The length of TEXT's longest well-formed prefix.
std::size_t valid_utf8_prefix(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto step = detail::decode_utf8_at(text, pos);
    if (!step.valid) break;
    pos += step.length;
  }
  return pos;
}

}  // namespace

void csv_quote_field_from(std::string& out, std::size_t start) {
  std::size_t quotes = 0;
  bool needed = false;
  for (std::size_t i = start; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (kNeedsQuotes[c]) {
      needed = true;
      quotes += c == '"';
    }
  }
  if (!needed) return;
  const std::size_t size = out.size() - start;
  // Widen in place, then fill from the back: each byte moves once, and never over one not yet moved.
  out.resize(out.size() + quotes + 2);
  std::size_t to = out.size();
  out[--to] = '"';
  for (std::size_t from = start + size; from > start;) {
    const char c = out[--from];
    out[--to] = c;
    if (c == '"') out[--to] = '"';
  }
  out[--to] = '"';
}

void csv_write_record(std::string& out, std::span<const std::string_view> fields) {
  csv_write_record(out, fields.size(), [&](std::string& to, std::size_t i) { to.append(fields[i]); });
}

CsvReader::CsvReader(std::string_view bytes) : bytes_(bytes) {
  if (bytes_.starts_with(kUtf8Bom)) pos_ = kUtf8Bom.size();
}

void CsvReader::skip_blank_lines() {
  while (pos_ < bytes_.size() && is_line_end(bytes_[pos_])) {
    if (bytes_[pos_] == '\r' && pos_ + 1 < bytes_.size() && bytes_[pos_ + 1] == '\n') ++pos_;
    ++pos_;
    ++line_;
  }
}

void CsvReader::count_lines(std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) {
    const char c = bytes_[i];
    if (c == '\n' || (c == '\r' && (i + 1 == end || bytes_[i + 1] != '\n'))) ++line_;
  }
}

CsvReader::Piece CsvReader::read_unquoted() {
  // Locals: the bytes are read through a character pointer, which may alias the members.
  const auto* data = reinterpret_cast<const unsigned char*>(bytes_.data());
  const std::size_t begin = pos_;
  const std::size_t size = bytes_.size();
  std::size_t at = begin;
  while (at < size && !kFieldEnds[data[at]]) ++at;
  pos_ = at;
  return {false, begin, at - begin};
}

CsvReader::Piece CsvReader::read_quoted() {
  ++pos_;  // the opening quote
  const std::size_t content = pos_;
  const std::size_t owned_begin = text_.size();
  bool owned = false;
  std::size_t segment = pos_;
  for (;;) {
    const void* found = std::memchr(bytes_.data() + pos_, '"', bytes_.size() - pos_);
    if (found == nullptr) {  // unterminated: the field runs to the end of the bytes
      count_lines(segment, bytes_.size());
      pos_ = bytes_.size();
      if (!owned) return {false, content, pos_ - content};
      text_.append(bytes_.substr(segment));
      return {true, owned_begin, text_.size() - owned_begin};
    }
    const auto quote = static_cast<std::size_t>(static_cast<const char*>(found) - bytes_.data());
    count_lines(segment, quote);
    if (quote + 1 < bytes_.size() && bytes_[quote + 1] == '"') {
      owned = true;
      text_.append(bytes_.substr(segment, quote + 1 - segment));  // up to and with one quote
      pos_ = quote + 2;
      segment = pos_;
      continue;
    }
    pos_ = quote + 1;
    const Piece rest = read_unquoted();
    if (!owned && rest.size == 0) return {false, content, quote - content};
    text_.append(bytes_.substr(segment, quote - segment));
    text_.append(bytes_.substr(rest.begin, rest.size));
    return {true, owned_begin, text_.size() - owned_begin};
  }
}

std::expected<bool, std::string> CsvReader::next() {
  if (spent_) return false;
  skip_blank_lines();
  if (pos_ >= bytes_.size()) return false;

  position_ = {records_++, line_, pos_};
  const std::size_t record_start = pos_;
  fields_.clear();
  owned_.clear();
  text_.clear();
  const auto* data = reinterpret_cast<const unsigned char*>(bytes_.data());
  const std::size_t size = bytes_.size();
  for (;;) {
    if (pos_ < size && data[pos_] == '"') {
      const Piece piece = read_quoted();
      if (piece.owned) owned_.push_back({fields_.size(), piece.begin, piece.size});
      fields_.emplace_back(bytes_.data() + piece.begin, piece.owned ? 0 : piece.size);
    } else {
      // Locals: the bytes are read through a character pointer, which may alias the members.
      const std::size_t begin = pos_;
      std::size_t at = begin;
      while (at < size && !kFieldEnds[data[at]]) ++at;
      pos_ = at;
      fields_.emplace_back(bytes_.data() + begin, at - begin);
    }
    if (pos_ < size && data[pos_] == ',') {
      ++pos_;
      continue;
    }
    break;
  }
  const std::size_t record_end = pos_;
  if (pos_ < size) {  // a line end
    if (data[pos_] == '\r' && pos_ + 1 < size && data[pos_ + 1] == '\n') ++pos_;
    ++pos_;
    ++line_;
  }
  // The texts with quotes resolved are complete now, so views into them hold.
  rebuilt_.clear();
  for (const OwnedField& owned : owned_) {
    fields_[owned.field] = std::string_view(text_.data() + owned.begin, owned.size);
    rebuilt_.push_back(owned.field);
  }

  if (position_.record == 0) {
    expected_fields_ = fields_.size();
  } else if (fields_.size() != expected_fields_) {
    spent_ = true;
    return std::unexpected(fmt::format(
        "CSV error: record {} (line: {}, byte: {}): found record with {} fields, but the previous record has {} "
        "fields",
        position_.record, position_.line, position_.byte, fields_.size(), expected_fields_));
  }

  // Well-formed input stays well-formed when the quotes (ASCII) are taken out of it, so one check of the
  // record's bytes clears every field; only a record that fails it is looked at field by field.
  if (!is_valid_utf8(bytes_.substr(record_start, record_end - record_start))) {
    for (std::size_t field = 0; field < fields_.size(); ++field) {
      const std::size_t valid = valid_utf8_prefix(fields_[field]);
      if (valid == fields_[field].size()) continue;
      spent_ = true;
      return std::unexpected(
          fmt::format("CSV parse error: record {} (line {}, field: {}, byte: {}): invalid utf-8: invalid UTF-8 in "
                      "field {} near byte index {}",
                      position_.record, position_.line, field, position_.byte, field, valid));
    }
  }
  return true;
}

}  // namespace spokewright
