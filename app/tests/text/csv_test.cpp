/*
 * Checks the CSV writer and reader, first apart and then against each other. The writer appends
 * one record at a time to a string. The reader is driven by repeated next() calls, each giving a
 * record, the end of the input or a refusal, and reports where a record began. Byte tables fix the
 * accepted dialect and the exact refusal texts, and random records must survive being written and
 * read back.
 */
#include "text/csv.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "spokewright_test/seed_corpus.hpp"

namespace spokewright {
namespace {

using Records = std::vector<std::vector<std::string>>;

// Keeps the records read before a refusal together with its text, so a case can check both.
struct ReadResult {
  Records records;
  std::string error;  // empty when every record read
};

ReadResult read_all(std::string_view bytes) {
  ReadResult result;
  CsvReader reader(bytes);
  for (;;) {
    // There are three outcomes: an error is a refusal, false is the end, and true means fields()
    // holds a record. The fields are copied into strings so that the result stands apart from the
    // reader.
    auto next = reader.next();
    if (!next) {
      result.error = next.error();
      return result;
    }
    if (!*next) return result;
    result.records.emplace_back(reader.fields().begin(), reader.fields().end());
  }
}

std::string write_all(const Records& records) {
  std::string out;
  for (const auto& record : records) {
    // These views borrow from record, which outlives the write call.
    std::vector<std::string_view> fields(record.begin(), record.end());
    csv_write_record(out, fields);
  }
  return out;
}

void seed(std::string_view name, std::string_view bytes) {
  spokewright_test::write_seed("csv_read", name, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

TEST(CsvWriter, QuotesOnlyWhereNeeded) {
  // Quotes appear for a comma, a quote or a line break, and a quote inside is doubled. A lone
  // empty field, or no field at all, is written as a quoted empty one because the reader skips
  // blank lines and would lose the record.
  const struct {
    std::vector<std::string_view> fields;
    std::string_view bytes;
  } cases[] = {
      {{"a", "b"}, "a,b\r\n"},
      {{"a,b"}, "\"a,b\"\r\n"},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\"\r\n"},
      {{"\""}, "\"\"\"\"\r\n"},
      {{"x\ny", "p\rq", "m\r\nn"}, "\"x\ny\",\"p\rq\",\"m\r\nn\"\r\n"},
      {{" a ", "\t"}, " a ,\t\r\n"},  // blanks at the ends: no quotes, no trimming
      {{"", ""}, ",\r\n"},
      {{""}, "\"\"\r\n"},  // no record is an empty line
      {{}, "\"\"\r\n"},
      {{"\xC3\xA9t\xC3\xA9", "(1, 2)"}, "\xC3\xA9t\xC3\xA9,\"(1, 2)\"\r\n"},
  };
  for (const auto& c : cases) {
    // Starting from a filled string shows that the writer appends and does not replace.
    std::string out = "prefix";
    csv_write_record(out, c.fields);
    EXPECT_EQ(out, "prefix" + std::string(c.bytes)) << c.bytes;
  }
}

// Each case reads whole bytes; `error` is the refusal of the record that fails.
TEST(CsvReader, Dialect) {
  const struct {
    std::string_view name;
    std::string_view bytes;
    Records records;
    std::string_view error;
  } cases[] = {
      {"crlf", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}, ""},
      {"lf-no-final-end", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}, ""},
      {"cr", "a,b\rc,d\r", {{"a", "b"}, {"c", "d"}}, ""},
      {"quoted", "\"a,b\",\"c\"\"d\",\"\"\r\n", {{"a,b", "c\"d", ""}}, ""},
      {"breaks-in-quotes", "\"x\r\ny\",\"p\rq\",\"m\nn\"\n1,2,3", {{"x\r\ny", "p\rq", "m\nn"}, {"1", "2", "3"}}, ""},
      {"bom-then-quoted", "\xEF\xBB\xBF\"IDteam\",x\r\n", {{"IDteam", "x"}}, ""},
      {"one-bom-stripped", "\xEF\xBB\xBF\xEF\xBB\xBFID\r\n", {{"\xEF\xBB\xBFID"}}, ""},
      {"bom-only", "\xEF\xBB\xBF", {}, ""},
      {"empty", "", {}, ""},
      {"blank-lines", "\r\n\na\r\n\r\n\rb\r\n\r\n", {{"a"}, {"b"}}, ""},
      {"empty-quoted-record", "a\r\n\"\"\r\n", {{"a"}, {""}}, ""},
      {"quote-inside-unquoted", "a\"b,c\"\r\n", {{"a\"b", "c\""}}, ""},
      {"text-after-closing-quote", "\"a\"b c,\"\"\"\"\r\n", {{"ab c", "\""}}, ""},
      {"unterminated", "a,\"b\r\nc,d", {{"a", "b\r\nc,d"}}, ""},
      {"empty-fields", ",\r\na,\r\n", {{"", ""}, {"a", ""}}, ""},
      {"untrimmed", " a , b \r\n", {{" a ", " b "}}, ""},
      // A sequence the closing quote splits is whole in the field.
      {"split-sequence", "\"\xE2\"\x82\xAC", {{"\xE2\x82\xAC"}}, ""},
      {"short-record",
       "a,b\r\nc\r\n",
       {{"a", "b"}},
       "CSV error: record 1 (line: 2, byte: 5): found record with 1 fields, but the previous record has 2 fields"},
      // Positions count the byte order mark, lines inside quotes and blank lines, but records only.
      {"long-record-after-breaks",
       "\xEF\xBB\xBF"
       "a,b\r\n\"x\ny\",z\r\n\r\nc,d,e\r\n",
       {{"a", "b"}, {"x\ny", "z"}},
       "CSV error: record 2 (line: 5, byte: 19): found record with 3 fields, but the previous record has 2 fields"},
      {"bad-utf8-header",
       "ok,\"b\xFF"
       "c\"\r\n",
       {},
       "CSV parse error: record 0 (line 1, field: 1, byte: 0): invalid utf-8: invalid UTF-8 in field 1 near byte "
       "index 1"},
      {"bad-utf8-after-bom",
       "\xEF\xBB\xBF\xC3",
       {},
       "CSV parse error: record 0 (line 1, field: 0, byte: 3): invalid utf-8: invalid UTF-8 in field 0 near byte "
       "index 0"},
      {"bad-utf8-row",
       "a,b\r\nx,\"\xC3\xA9\"\"\xE2\x82\"\r\n",
       {{"a", "b"}},
       "CSV parse error: record 1 (line 2, field: 1, byte: 5): invalid utf-8: invalid UTF-8 in field 1 near byte "
       "index 3"},
  };
  for (const auto& c : cases) {
    seed(c.name, c.bytes);
    const ReadResult got = read_all(c.bytes);
    EXPECT_EQ(got.records, c.records) << c.name;
    EXPECT_EQ(got.error, c.error) << c.name;
  }
}

TEST(CsvReader, SpentAfterARefusal) {
  // The second record is one field short. After that refusal the reader reports the end and does
  // not go on to "d,e".
  CsvReader reader("a,b\r\nc\r\nd,e\r\n");
  ASSERT_TRUE(reader.next().value());
  EXPECT_FALSE(reader.next().has_value());
  EXPECT_EQ(reader.next(), false);
}

TEST(CsvReader, PositionOfEachRecord) {
  CsvReader reader("\xEF\xBB\xBFh\r\n\r\n\"a\r\nb\"\nc\r\n");
  std::vector<CsvRecordPosition> positions;
  while (reader.next().value()) positions.push_back(reader.position());
  ASSERT_EQ(positions.size(), 3u);
  EXPECT_EQ(positions[0].record, 0u);
  EXPECT_EQ(positions[0].line, 1u);
  EXPECT_EQ(positions[0].byte, 3u);
  EXPECT_EQ(positions[1].record, 1u);
  EXPECT_EQ(positions[1].line, 3u);
  EXPECT_EQ(positions[1].byte, 8u);
  EXPECT_EQ(positions[2].record, 2u);
  EXPECT_EQ(positions[2].line, 5u);
  EXPECT_EQ(positions[2].byte, 15u);
}

TEST(CsvCodec, RandomFieldsComeBackUnchanged) {
  static constexpr std::string_view kPieces[] = {
      "a", "Z", ",", "\"", "\r", "\n", "\r\n", " ", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x9A\xB2", "0", "-", "\t"};
  // The fixed seed and plain remainders give the same records on every run; the standard defines
  // this generator's sequence, but not that of its distributions.
  std::mt19937 random(20260611);
  for (int round = 0; round < 200; ++round) {
    // The field count is drawn once per round because the reader refuses records of differing
    // length. No piece holds a byte order mark, which would be stripped from the first field.
    const std::size_t fields = 1 + random() % 5;
    Records records(1 + random() % 6);
    for (auto& record : records) {
      for (std::size_t f = 0; f < fields; ++f) {
        std::string field;
        const std::size_t pieces = random() % 7;  // empty fields included
        for (std::size_t p = 0; p < pieces; ++p) field += kPieces[random() % std::size(kPieces)];
        record.push_back(std::move(field));
      }
    }
    const std::string bytes = write_all(records);
    if (round < 8) seed(fmt::format("round-trip-{}", round), bytes);
    const ReadResult got = read_all(bytes);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.records, records) << bytes;
  }
}

}  // namespace
}  // namespace spokewright
