#pragma once
// The CSV dialect of the editor's table export and import, over bytes and texts only.
//
// Writing: fields separated by commas; a field is enclosed in double quotes only when it holds a
// comma, a double quote, CR or LF, and a quote inside is written twice; every record ends with CR LF;
// a record whose fields give no byte at all is written as "" so that no record is an empty line.
//
// Reading: the comma separates fields; a field that starts with a double quote is quoted: commas and
// line breaks inside are data, "" is one quote, the next lone quote closes it, and whatever follows it
// up to the next separator is appended as written; an unterminated quote runs to the end of the bytes.
// A quote inside a field that does not start with one is literal. CR, LF and CR LF each end a record
// (and a line). A line with no characters is no record. Nothing is trimmed. One leading UTF-8 byte
// order mark is skipped before anything is read, so a quoted first field still reads as quoted.
// Every record after the first must have as many fields as the first, and every field must be
// well-formed UTF-8.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace spokewright {

inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Encloses in quotes, in place, the field text that was appended raw to OUT from START on, when it
// needs them.
void csv_quote_field_from(std::string& out, std::size_t start);

// What a caller may say of a field it appended: kPlain when it knows the text holds none of the bytes
// that need quotes (a number, a boolean), so it is not looked at again.
enum class CsvFieldText { kAny, kPlain };

// Appends one record to OUT: field I is whatever APPEND_FIELD(out, I) appends, raw. The fields are
// written straight into OUT, so a caller that forms texts into a buffer (append_cell_value) pays no
// copy for a field that needs no quotes. APPEND_FIELD returns nothing, or a CsvFieldText.
template <typename AppendField>
void csv_write_record(std::string& out, std::size_t field_count, AppendField&& append_field) {
  const std::size_t record_start = out.size();
  for (std::size_t i = 0; i < field_count; ++i) {
    if (i != 0) out.push_back(',');
    const std::size_t start = out.size();
    if constexpr (std::is_void_v<decltype(append_field(out, i))>) {
      append_field(out, i);
      csv_quote_field_from(out, start);
    } else if (append_field(out, i) != CsvFieldText::kPlain) {
      csv_quote_field_from(out, start);
    }
  }
  if (out.size() == record_start) out.append("\"\"");
  out.append("\r\n");
}

void csv_write_record(std::string& out, std::span<const std::string_view> fields);

// Where the record last read starts.
struct CsvRecordPosition {
  std::uint64_t record = 0;  // counted from 0: the first record (a header) is record 0
  std::uint64_t line = 1;    // counted from 1; line breaks inside quoted fields count
  std::uint64_t byte = 0;    // counted from 0 in the bytes as given, a byte order mark included
};

// Reads records one by one. The views of fields() point into the bytes or into the reader and hold
// until the next call of next(); the bytes must outlive the reader.
//
// The two refusals, positions as in CsvRecordPosition, the field counted from 0 and the byte index
// within the field's text as read:
//   "CSV error: record {} (line: {}, byte: {}): found record with {} fields, but the previous record
//   has {} fields"
//   "CSV parse error: record {} (line {}, field: {}, byte: {}): invalid utf-8: invalid UTF-8 in field
//   {} near byte index {}"
class CsvReader {
 public:
  explicit CsvReader(std::string_view bytes);

  // True when a record was read into fields(), false when no record is left, or the refusal. After a
  // refusal the reader is spent: every later call answers false.
  std::expected<bool, std::string> next();

  std::span<const std::string_view> fields() const { return fields_; }
  // The fields whose texts the reader rebuilt (doubled quotes, text after a closing quote), ascending:
  // their views point into the reader. Every other view points into the bytes.
  std::span<const std::size_t> rebuilt_fields() const { return rebuilt_; }
  const CsvRecordPosition& position() const { return position_; }

 private:
  struct Piece {
    bool owned = false;  // in text_ rather than in the input
    std::size_t begin = 0;
    std::size_t size = 0;
  };
  void skip_blank_lines();
  void count_lines(std::size_t begin, std::size_t end);
  Piece read_quoted();
  Piece read_unquoted();

  std::string_view bytes_;
  std::size_t pos_ = 0;
  std::uint64_t line_ = 1;
  std::uint64_t records_ = 0;
  std::size_t expected_fields_ = 0;
  bool spent_ = false;
  CsvRecordPosition position_;
  struct OwnedField {
    std::size_t field = 0;
    std::size_t begin = 0;  // in text_
    std::size_t size = 0;
  };
  std::vector<OwnedField> owned_;
  std::vector<std::size_t> rebuilt_;
  std::vector<std::string_view> fields_;
  std::string text_;  // fields with doubled quotes or text after their closing quote
};

}  // namespace spokewright
