/*
 * Tests the path from bytes to MrdDatabase: parse_database on a plain tree, and read_database,
 * which also takes the compressed form. Trees are assembled with ChunkBuilder and its helpers,
 * mostly as one table with one column, so each case changes a single thing and names the exact
 * value or error it expects. Later tests compare routes instead of fixed answers: each proper
 * prefix of a file has to fail, and a compressed tree has to answer as the same tree stored plain
 * unless its header gives a wrong size. Some inputs are also handed to write_seed for the mrd_read
 * fuzz seeds.
 */
#include "yrx_mrd/reader.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <cmath>
#include <string>

#include "../src/reader_detail.hpp"
#include "chunk_builder.hpp"
#include "spokewright_test/deflate_bomb.hpp"
#include "spokewright_test/seed_corpus.hpp"
#include "yrx_mrd/chunk.hpp"
#include "yrx_mrd/compression.hpp"

namespace yrx_mrd {
namespace {

using testing::blob_payload;
using testing::Bytes;
using testing::ChunkBuilder;
using testing::ColumnSpec;
using testing::database_tree;
using testing::single_column_tree;
using testing::TableSpec;
using testing::u32s;

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// For values, std::nullopt leaves the chunk out while Bytes{} writes an empty one. The reader
// turns both into default values, but they are different inputs and are tested separately.
ColumnSpec column(std::uint32_t code, std::optional<Bytes> values, std::optional<Bytes> blob = std::nullopt) {
  return ColumnSpec{
      .name = "c", .mrd_index = 0, .type_code = code, .values = values, .blob_chunk = blob, .exact = true};
}

// A small database touching every data type, the fixture of the truncation test and the fuzz seeds.
Bytes all_types_tree() {
  TableSpec t{.name = "DYN_cyclist", .row_count = 3, .meta_a = 11, .meta_b = 22};
  // Text lengths count the closing NUL, so 2, 1, 3 cut the blob into "a", "" and a two-byte
  // character. List counts count elements: 1, 0, 2 deal three floats out to three rows, the middle
  // one getting none. Boolean rows are bits from the lowest up, so 0x05 reads as 1, 0, 1. The last
  // column has no values chunk and must come back as defaults.
  t.columns = {
      {"id", 1, 0, std::nullopt, u32s({1, 2, 3}), std::nullopt},
      {"weight", 2, 1, std::nullopt, u32s({0x42700000u, 0x7fc00001u, 0x80000000u}), std::nullopt},
      {"name", 3, 2, std::nullopt, u32s({2, 1, 3}), blob_payload(Bytes{'a', 0, 0, 0xc3, 0xa9, 0})},
      {"active", 4, 3, std::nullopt, Bytes{0x05}, std::nullopt},
      {"age", 5, 4, std::nullopt, Bytes{0xff, 20, 0x80}, std::nullopt},
      {"height", 6, 5, std::nullopt, Bytes{0xff, 0xff, 0x10, 0x00, 0x00, 0x80}, std::nullopt},
      {"ratings", 7, 10, std::nullopt, u32s({1, 0, 2}), blob_payload(u32s({0x3f800000u, 0xbf800000u, 0x7f800000u}))},
      {"teams", 8, 11, std::nullopt, u32s({0, 2, 1}), blob_payload(u32s({5, 0xfffffffbu, 7}))},
      {"unset", 9, 2, std::nullopt, std::nullopt, std::nullopt},
  };
  return database_tree({t, TableSpec{.name = "", .row_count = 0}}, 0x1234);
}

TEST(ParseDatabase, ReadsTheWholeModel) {
  const Bytes tree = all_types_tree();
  auto db = parse_database(tree);
  ASSERT_TRUE(db.has_value()) << db.error();

  MrdDatabase expected;
  expected.database_flags = 0x1234;
  MrdTable t{"DYN_cyclist", {}, 3, 11, 22};
  // Floats are held as their bit patterns, so the NaN 0x7fc00001 compares equal to itself and
  // 0x80000000 stays distinct from zero. Compared as float values, the NaN row could never match.
  t.columns = {
      {IntegerValues{{1, 2, 3}}, "id", 1},
      {FloatValues{{0x42700000u, 0x7fc00001u, 0x80000000u}}, "weight", 2},
      {TextValues{{"a", "", "\xc3\xa9"}}, "name", 3},
      {BooleanValues{{1, 0, 1}}, "active", 4},
      {ByteValues{{-1, 20, -128}}, "age", 5},
      {ShortValues{{-1, 16, -32768}}, "height", 6},
      {FloatListValues{{{0x3f800000u}, {}, {0xbf800000u, 0x7f800000u}}}, "ratings", 7},
      {IntegerListValues{{{}, {5, -5}, {7}}}, "teams", 8},
      {TextValues{{"", "", ""}}, "unset", 9},
  };
  expected.tables = {t, MrdTable{"", {}, 0, 0, 0}};
  EXPECT_EQ(*db, expected);

  // read_database takes the plain form and the compressed form alike.
  EXPECT_EQ(read_database(tree).value(), expected);
  EXPECT_EQ(read_database(compress_payload(tree).value()).value(), expected);

  spokewright_test::write_seed("mrd_read", "all_types_plain", tree);
  spokewright_test::write_seed("mrd_read", "all_types_compressed", compress_payload(tree).value());
}

TEST(DecodeColumnValues, OneCasePerDataType) {
  struct Case {
    const char* name;
    std::uint32_t rows;
    ColumnSpec column;
    ColumnValues expected;
  };
  // Values may hold more bytes than the rows need, and the surplus is ignored; that is why the
  // first case passes with four words for three rows. An absent or empty values chunk gives one
  // default per row, and the blob is then not read at all: a one-byte blob, too short for its own
  // length word, does no harm. With ten boolean rows, row 9 is bit 1 of the second byte, hence
  // 0x02. The explicit length in std::string("a\0b", 3) keeps the text from ending at its NUL.
  const Case cases[] = {
      {"integer takes the first rows only", 3, column(0, u32s({0xffffffffu, 2, 0x7fffffffu, 99})),
       IntegerValues{{-1, 2, 0x7fffffff}}},
      {"float keeps NaN payloads and -0", 2, column(1, u32s({0xffc12345u, 0x80000000u})),
       FloatValues{{0xffc12345u, 0x80000000u}}},
      {"text with NUL inside and empty text", 2, column(2, u32s({4, 1}), blob_payload(Bytes{'a', 0, 'b', 0, 0})),
       TextValues{{std::string("a\0b", 3), ""}}},
      {"text ignores blob bytes after the last text", 1, column(2, u32s({2}), cat({u32s({5}), Bytes{'x', 0, 1, 2, 3}})),
       TextValues{{"x"}}},
      {"boolean rows 8 and 9 in the second byte", 10, column(3, Bytes{0x01, 0x02}),
       BooleanValues{{1, 0, 0, 0, 0, 0, 0, 0, 0, 1}}},
      {"byte is signed", 2, column(4, Bytes{0x80, 0x7f}), ByteValues{{-128, 127}}},
      {"short is signed little-endian", 2, column(5, Bytes{0x34, 0x12, 0xfe, 0xff}), ShortValues{{0x1234, -2}}},
      {"float list", 2, column(10, u32s({0, 2}), blob_payload(u32s({0x7f800001u, 0}))),
       FloatListValues{{{}, {0x7f800001u, 0}}}},
      {"integer list", 2, column(11, u32s({1, 1}), blob_payload(u32s({0x80000000u, 3}))),
       IntegerListValues{{{-2147483647 - 1}, {3}}}},
      {"lists all empty need no blob", 2, column(11, u32s({0, 0})), IntegerListValues{{{}, {}}}},
      {"missing values chunk defaults", 2, column(1, std::nullopt), FloatValues{{0, 0}}},
      {"empty values chunk defaults, blob unread", 2, column(2, Bytes{}, Bytes{1}), TextValues{{"", ""}}},
      {"empty values chunk defaults booleans", 3, column(3, Bytes{}), BooleanValues{{0, 0, 0}}},
      {"empty values chunk defaults lists", 1, column(10, Bytes{}), FloatListValues{{{}}}},
      {"zero rows with values present", 0, column(0, u32s({1})), IntegerValues{}},
      {"zero rows without values", 0, column(5, std::nullopt), ShortValues{}},
  };
  for (const auto& c : cases) {
    auto db = parse_database(single_column_tree(c.rows, c.column));
    ASSERT_TRUE(db.has_value()) << c.name << ": " << db.error();
    EXPECT_EQ(db->tables.at(0).columns.at(0).values, c.expected) << c.name;
  }
}

// Texts of every length around what a string holds inline, each once with many blob bytes behind it and
// once as the blob's last text; booleans of every row count over a few bytes.
TEST(DecodeColumnValues, TextsAndBooleansOfEveryWidth) {
  // The blob is text, NUL, forty z, NUL, text, NUL. For size 40 that makes three lengths of 41 and
  // 123 bytes. The last text ends exactly at the blob's end, so a decoder that copies in
  // fixed-width blocks must not read beyond it, while the first has plenty of bytes behind it.
  for (std::size_t size = 0; size <= 40; ++size) {
    std::string text;
    for (std::size_t k = 0; k < size; ++k) text.push_back(static_cast<char>('a' + k % 26));
    const std::string after(40, 'z');
    Bytes blob(text.begin(), text.end());
    blob.push_back(0);
    blob.insert(blob.end(), after.begin(), after.end());
    blob.push_back(0);
    blob.insert(blob.end(), text.begin(), text.end());
    blob.push_back(0);
    const auto length = static_cast<std::uint32_t>(size + 1);
    auto db = parse_database(single_column_tree(3, column(2, u32s({length, 41, length}), blob_payload(blob))));
    ASSERT_TRUE(db.has_value()) << size << ": " << db.error();
    EXPECT_EQ(db->tables.at(0).columns.at(0).values, (ColumnValues{TextValues{{text, after, text}}})) << size;
  }
  const Bytes bits = {0xA5, 0x3C, 0xFF, 0x01};
  // Each row count gets just enough bytes, (rows + 7) / 8: 8 rows take one and 9 take two. For
  // zero rows that would be an empty chunk, which means default values, so one zero byte is passed
  // to keep the column on the decoding path.
  for (std::uint32_t rows = 0; rows <= 32; ++rows) {
    BooleanValues expected;
    for (std::uint32_t i = 0; i < rows; ++i) expected.values.push_back((bits[i / 8] >> (i % 8)) & 1u);
    const Bytes values(bits.begin(), bits.begin() + (rows + 7) / 8);
    auto db = parse_database(single_column_tree(rows, column(3, values.empty() ? Bytes{0} : values)));
    ASSERT_TRUE(db.has_value()) << rows << ": " << db.error();
    EXPECT_EQ(db->tables.at(0).columns.at(0).values, ColumnValues{expected}) << rows;
  }
}

TEST(DecodeColumnValues, Faults) {
  struct Case {
    const char* name;
    std::uint32_t rows;
    ColumnSpec column;
    std::string error;
  };
  // Shortage cases supply fewer bytes than the rows need: ten booleans need (10 + 7) / 8 = 2 bytes
  // and get 1. Lengths and counts near 4 billion must be refused by comparison with what is left
  // of the blob; a 32-bit sum or product could wrap around and seem to fit. Among texts the lowest
  // faulty row decides: lengths 2, 0 report the bad UTF-8 of row 0, while 2, 0, 2 report the zero
  // length of row 1 before the bad byte of row 2. Code that validates the whole blob at once has
  // to keep that order.
  const Case cases[] = {
      {"integer shortage", 3, column(0, Bytes(8, 0)), "column values needs 12 bytes, found 8"},
      {"float shortage", 1, column(1, Bytes(3, 0)), "column values needs 4 bytes, found 3"},
      {"text lengths shortage", 2, column(2, Bytes(4, 1)), "column values needs 8 bytes, found 4"},
      {"list counts shortage", 2, column(10, Bytes(5, 0)), "column values needs 8 bytes, found 5"},
      {"boolean shortage", 10, column(3, Bytes{1}), "boolean column needs 2 bytes, found 1"},
      {"byte shortage", 3, column(4, Bytes{1, 2}), "byte column needs 3 bytes, found 2"},
      {"short shortage", 2, column(5, Bytes{1, 2, 3}), "short column needs 4 bytes, found 3"},
      {"text length zero", 1, column(2, u32s({0}), blob_payload(Bytes{0})), "string length cannot be zero"},
      {"text without blob", 1, column(2, u32s({1})), "string exceeds its blob"},
      {"text past its blob", 2, column(2, u32s({1, 2}), blob_payload(Bytes{0, 0})), "string exceeds its blob"},
      {"text near 4 GiB", 1, column(2, u32s({0xffffffffu}), blob_payload(Bytes{0})), "string exceeds its blob"},
      {"text without NUL", 1, column(2, u32s({2}), blob_payload(Bytes{'a', 'b'})), "string is not NUL-terminated"},
      {"text not UTF-8", 1, column(2, u32s({3}), blob_payload(Bytes{'a', 0xff, 0})),
       "string is not UTF-8: invalid byte 0xff at offset 1"},
      {"text with a surrogate", 1, column(2, u32s({4}), blob_payload(Bytes{0xed, 0xa0, 0x80, 0})),
       "string is not UTF-8: invalid byte 0xa0 at offset 1"},
      {"the first fault in row order wins: UTF-8 before a zero length", 2,
       column(2, u32s({2, 0}), blob_payload(Bytes{0xc3, 0})), "string is not UTF-8: incomplete sequence at offset 0"},
      {"the first fault in row order wins: zero length before UTF-8", 3,
       column(2, u32s({2, 0, 2}), blob_payload(Bytes{'a', 0, 0xff, 0})), "string length cannot be zero"},
      {"a multi-byte sequence split by a NUL", 2, column(2, u32s({2, 2}), blob_payload(Bytes{0xc3, 0, 0xa9, 0})),
       "string is not UTF-8: incomplete sequence at offset 0"},
      {"blob header of 2 bytes", 1, column(2, u32s({1}), Bytes{0, 0}), "blob header needs 4 bytes, found 2"},
      {"blob length past its chunk", 1, column(2, u32s({1}), cat({u32s({2}), Bytes{0}})),
       "blob payload exceeds its chunk"},
      {"float list past its blob", 2, column(10, u32s({1, 1}), blob_payload(u32s({1}))),
       "integer list exceeds its blob"},
      {"integer list count near 4 billion", 1, column(11, u32s({0xffffffffu}), blob_payload(u32s({1}))),
       "integer list exceeds its blob"},
      {"data type 6", 0, column(6, std::nullopt), "unsupported MRD data type 6"},
      {"data type 7", 0, column(7, std::nullopt), "unsupported MRD data type 7"},
      {"defaults beyond the memory bound", 0xffffffffu, column(2, std::nullopt),
       "default values of 4294967295 rows exceed the reader's limit of 536870912 bytes"},
  };
  for (const auto& c : cases) {
    auto db = parse_database(single_column_tree(c.rows, c.column));
    ASSERT_FALSE(db.has_value()) << c.name;
    EXPECT_EQ(db.error(), c.error) << c.name;
  }
}

TEST(ParseDatabase, DefaultValuesShareOneBoundPerDatabase) {
  // Three defaulted Integer columns of 4 rows, over two tables, take 48 bytes together.
  TableSpec first{.name = "a", .row_count = 4, .columns = {column(0, std::nullopt), column(0, Bytes{})}};
  // The first column here has stored values and takes nothing from the bound; only the second one
  // defaults. Each default Integer is 4 bytes, so each defaulted column costs 16.
  TableSpec second{.name = "b", .row_count = 4, .columns = {column(0, u32s({1, 2, 3, 4})), column(0, std::nullopt)}};
  const Bytes tree = database_tree({first, second});
  // The bound is inclusive: 48 bytes of defaults fit a limit of 48. With 47, no single column is
  // too big, since 16 is far below it, and even the first table's 32 fit. Only a total carried
  // across tables can refuse this tree, so resetting the count for each table would make the
  // second check fail.
  EXPECT_TRUE(detail::parse_database_within(tree, 48).has_value());
  auto refused = detail::parse_database_within(tree, 47);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "default values of 4 rows exceed the reader's limit of 47 bytes");
}

TEST(ParseDatabase, StructureFaults) {
  // These lambdas nest: each opens the chunks of its level, lets the callback write the children
  // and closes what it opened. A case therefore spells out only the faulty chunk, and everything
  // around it is complete enough for the reader to get that far.
  auto with = [](auto&& f) {
    ChunkBuilder b;
    f(b);
    return b.take();
  };
  auto root_with = [&](auto&& children) {
    return with([&](ChunkBuilder& b) {
      b.begin(0x00);
      children(b);
      b.end();
    });
  };
  auto table_with = [&](auto&& children) {
    return root_with([&](ChunkBuilder& b) {
      b.scalar(0x02, 0).begin(0x01).array_begin(1);
      children(b);
      b.array_end().end();
    });
  };
  // The table's name and its scalars 0x15, 0x16 and 0x11 are written before the column array.
  // Without them the reader would report the incomplete table and the column faults would not be
  // reached.
  auto column_with = [&](auto&& children) {
    return table_with([&](ChunkBuilder& b) {
      b.begin(0x10, {.description = std::string("t")});
      b.scalar(0x15, 0).scalar(0x16, 0).scalar(0x11, 0).begin(0x12).array_begin(1);
      children(b);
      b.array_end().end().end();
    });
  };
  // A database without tables is 124 bytes long, so the one added byte sits at offset 124, the
  // position the error has to name.
  Bytes empty_db = database_tree({});
  Bytes trailing = empty_db;
  trailing.push_back(0);

  struct Case {
    const char* name;
    Bytes tree;
    std::string error;
  };
  // Names come from a chunk's description, so a table or column begun without one has no name, and
  // that is reported ahead of its missing children. Where several children are absent the message
  // names a particular one: a table holding only 0x16 lacks 0x11 and 0x12 as well, but the
  // expected answer is 0x15. Changing the order in which the reader looks children up would change
  // these messages.
  const Case cases[] = {
      {"root of type 0x10", with([](ChunkBuilder& b) { b.begin(0x10).end(); }), "root chunk is 0x10, expected wrapper"},
      {"one byte after the root", trailing, "at byte 124: trailing bytes after root chunk"},
      {"root without flags", root_with([](ChunkBuilder& b) { b.begin(0x01).array_begin(0).array_end().end(); }),
       "chunk 0x00 is missing child 0x02"},
      {"root without table array", root_with([](ChunkBuilder& b) { b.scalar(0x02, 0); }),
       "chunk 0x00 is missing child 0x01"},
      {"table array holding a column", table_with([](ChunkBuilder& b) { b.begin(0x20).end(); }),
       "table array contains chunk 0x20"},
      {"table without name", table_with([](ChunkBuilder& b) { b.begin(0x10).end(); }), "table chunk has no name"},
      {"table without 0x15",
       table_with([](ChunkBuilder& b) { b.begin(0x10, {.description = std::string("t")}).scalar(0x16, 0).end(); }),
       "chunk 0x10 is missing child 0x15"},
      {"table without 0x12", table_with([](ChunkBuilder& b) {
         b.begin(0x10, {.description = std::string("t")}).scalar(0x15, 0).scalar(0x16, 0).scalar(0x11, 0).end();
       }),
       "chunk 0x10 is missing child 0x12"},
      {"column array holding a table", column_with([](ChunkBuilder& b) { b.begin(0x10).end(); }),
       "column array contains chunk 0x10"},
      {"column without name", column_with([](ChunkBuilder& b) { b.begin(0x20).end(); }), "column chunk has no name"},
      {"column without 0x21",
       column_with([](ChunkBuilder& b) { b.begin(0x20, {.description = std::string("c")}).scalar(0x24, 0).end(); }),
       "chunk 0x20 is missing child 0x21"},
  };
  for (const auto& c : cases) {
    auto db = parse_database(c.tree);
    ASSERT_FALSE(db.has_value()) << c.name;
    EXPECT_EQ(db.error(), c.error) << c.name;
  }
}

TEST(ParseDatabase, FirstChildOfATypeCountsInAnyOrder) {
  ChunkBuilder b;
  b.begin(0x00).begin(0x01).array_begin(1);
  b.begin(0x10, {.description = std::string("t")});
  b.begin(0x12).array_begin(1);
  b.begin(0x20, {.description = std::string("c")});
  // The values chunk comes before the type chunk 0x21, so the reader cannot decode values as it
  // meets them; it needs the type first. The repeated children carry different numbers to show
  // which one counts: type 0 wins over 2, giving an Integer column, and index 5 wins over 6.
  b.bytes_chunk(0x22, u32s({7}));
  b.scalar(0x21, 0).scalar(0x21, 2).scalar(0x24, 5).scalar(0x24, 6);
  b.end();
  b.array_end().end();
  // Here 0x16 precedes 0x15, the reverse of the other trees in these tests, so meta_a must be 4
  // and meta_b 3 by type and not by position. Of the two 0x11 chunks the first sets the row count
  // to 1, which matches the single stored value.
  b.scalar(0x11, 1).scalar(0x11, 2).scalar(0x16, 3).scalar(0x15, 4);
  b.end();
  b.array_end().end();
  b.scalar(0x02, 9).end();
  auto db = parse_database(b.bytes());
  ASSERT_TRUE(db.has_value()) << db.error();
  const MrdTable& t = db->tables.at(0);
  EXPECT_EQ(t.row_count, 1u);
  EXPECT_EQ(t.meta_a, 4u);
  EXPECT_EQ(t.meta_b, 3u);
  EXPECT_EQ(t.columns.at(0).mrd_index, 5u);
  EXPECT_EQ(t.columns.at(0).values, ColumnValues{IntegerValues{{7}}});
  EXPECT_EQ(db->database_flags, 9u);
}

TEST(ReadDatabase, EveryTruncationFailsCleanly) {
  const Bytes tree = all_types_tree();
  const Bytes file = compress_payload(tree).value();
  spokewright_test::write_seed("mrd_read", "empty_database", database_tree({}));
  for (const Bytes* input : {&tree, &file}) {
    // n stops one short of the full size, because the complete input is valid. A compressed file
    // cut below four bytes no longer shows the whole marker and is read as a plain tree, so its
    // errors may come from either layer; only for the plain tree is the "at byte " prefix
    // required.
    for (std::size_t n = 0; n < input->size(); ++n) {
      auto db = read_database(std::span<const std::uint8_t>(input->data(), n));
      ASSERT_FALSE(db.has_value()) << n;
      EXPECT_FALSE(db.error().empty()) << n;
      if (input == &tree) {
        EXPECT_EQ(db.error().rfind("at byte ", 0), 0u) << n << ": " << db.error();
      }
    }
  }
}

// A compressed file answers what the envelope answers for its sizes and, when they agree, what the same
// tree answers stored plain: the looks at what is inflated decide only when bytes stop being kept. The trees
// past the first growth step (1 MiB) are looked at while they inflate; one whose root chunk claims less than
// the tree is looked at again as it grows, until the reader has read as far as its answer.
TEST(ReadDatabase, ACompressedTreeAnswersAsThePlainTree) {
  const Bytes tree = all_types_tree();
  const auto n = static_cast<std::uint32_t>(tree.size());
  // Takes the bytes by value and returns the changed copy, so tree and large stay intact for the
  // next case. The word is written little-endian; offset 4 is the root chunk's size in a tree, but
  // the declared tree size in a compressed file.
  const auto with_word = [](Bytes bytes, std::size_t at, std::uint32_t word) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(word >> (8 * i));
    return bytes;
  };
  const Bytes zeros(124, 0);
  // 2 MiB of values in one column, and 3 MiB of zeros: each larger than a look.
  const Bytes large = single_column_tree(1u << 19, column(0, Bytes(std::size_t{2} << 20, 0)));
  const Bytes large_zeros(std::size_t{3} << 20, 0);
  const auto large_n = static_cast<std::uint32_t>(large.size());
  // Where the root's table array begins: a root chunk that ends 32 bytes after that has the whole array read
  // as its child before its size refuses it.
  const auto u32_at = [](const Bytes& bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
           std::uint32_t{bytes[at + 3]} << 24;
  };
  // A chunk starts with its marker, then its size at +4 and its type at +8. The scan begins after
  // the root's own marker and moves in steps of 4, comparing marker and type together because
  // either word alone could also turn up as data. It ends only on a match, so large has to contain
  // a table array.
  std::size_t array_at = 4;
  while (u32_at(large, array_at) != kChunkBeginMarker || u32_at(large, array_at + 8) != chunk_type::kTableArray) {
    array_at += 4;
  }
  ChunkBuilder long_description;
  // The size given to end() replaces the real one: the root claims 100 bytes although its
  // description alone is 4 MiB. The fault thus shows in the first bytes while the text it concerns
  // goes on far past the first look.
  long_description.begin(0x00, {.description = std::string(std::size_t{4} << 20, 'a')}).end({.size = 100});
  // Makes a run of zeros start like a root chunk of 100 bytes. The opening words look plausible,
  // so refusing the tree takes more than a check of the marker.
  const auto root_header = [&](Bytes bytes) {
    return with_word(with_word(std::move(bytes), 0, kChunkBeginMarker), 4, 100);
  };
  struct Case {
    const char* name;
    Bytes tree;
    std::uint32_t declared;  // the header's tree size
  };
  // The cases combine two independent choices: whether the declared size is true, and whether the
  // tree is sound, faulty from its first words, or faulty only further in. Small trees finish
  // before an early look matters, and the large ones are there to meet it. A new case needs a
  // declared size equal to its tree's length unless the size mismatch is what it tests.
  const Case cases[] = {
      {"zeros under a smaller size", zeros, 10},
      {"zeros under a larger size", zeros, 200},
      {"zeros under their own size", zeros, 124},
      {"zeros too few for the early look", Bytes(4, 0), 4},
      {"an empty tree", Bytes{}, 0},
      {"another marker first", with_word(tree, 0, kChunkSeparatorMarker), n},
      {"a tree under a larger size", tree, n + 4},
      {"a tree under a smaller size", tree, 8},
      {"a root chunk of 27 bytes", with_word(tree, 4, 27), n},
      {"a root chunk one byte off", with_word(tree, 4, n ^ 1), n},
      {"a root chunk longer than the tree", with_word(tree, 4, n + 4), n},
      {"a root chunk longer than the tree, under a smaller size", with_word(tree, 4, n + 4), n - 4},
      {"a root chunk shorter than the tree", with_word(tree, 4, n - 4), n},
      {"trailing bytes after the root chunk", cat({tree, Bytes(4, 0)}), n + 4},
      {"a large tree", large, large_n},
      {"a large tree under a larger size", large, large_n + 1},
      {"a root chunk of 100 bytes, then zeros", root_header(large_zeros), 3u << 20},
      {"a root chunk of 100 bytes, then zeros, under a larger size", root_header(large_zeros), (3u << 20) + 1},
      {"a large root chunk shorter than the tree", with_word(large, 4, large_n - 4), large_n},
      {"a root chunk that its table array runs past, then zeros",
       cat({with_word(large, 4, static_cast<std::uint32_t>(array_at + 32)), large_zeros}),
       static_cast<std::uint32_t>(large.size() + (3u << 20))},
      {"a root chunk whose description runs past it", long_description.bytes(),
       static_cast<std::uint32_t>(long_description.size())},
      {"a large tree, then zeros", cat({large, large_zeros}), static_cast<std::uint32_t>(large.size() + (3u << 20))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // compress_payload writes the true size at offset 4, and this replaces it with the declared
    // one. The stream and its own size stay correct, so only the tree size can be at odds.
    const Bytes file = with_word(compress_payload(c.tree).value(), 4, c.declared);
    // The large trees are no seeds: each run of one would inflate megabytes, and the fuzzer's length limit
    // would grow to theirs.
    if (file.size() <= 4096) spokewright_test::write_seed("mrd_read", fmt::format("compressed_{}", &c - cases), file);
    auto db = read_database(file);
    // A wrong size outranks any fault in the chunks, and the message needs the true total. The
    // reader may stop keeping bytes once the tree is refused, but it must go on counting to the
    // stream's end: 124 zeros declared as 10 answer "got 124", not a marker error.
    if (c.declared != c.tree.size()) {
      ASSERT_FALSE(db.has_value());
      EXPECT_EQ(db.error(),
                fmt::format("decompressed size mismatch: header says {}, got {}", c.declared, c.tree.size()));
      continue;
    }
    auto plain = read_database(c.tree);
    // The message is built only when the two outcomes differ, so exactly one side holds an error,
    // and the conditional picks that side.
    ASSERT_EQ(db.has_value(), plain.has_value()) << (db ? plain.error() : db.error());
    if (plain) {
      EXPECT_EQ(*db, *plain);
    } else {
      EXPECT_EQ(db.error(), plain.error());
    }
    // decompress_payload knows nothing of chunks: it gives the whole tree, whatever the reader answers.
    EXPECT_EQ(decompress_payload(file).value(), c.tree);
  }

  // 1 GiB of zeros under its own size: its root header refuses it as soon as it is inflated, so none of it is
  // kept, and the stream is still counted to its end.
  const Bytes gib = spokewright_test::zlib_zero_run((kMaxTreeSize - 1) / 258);
  const auto gib_size = static_cast<std::uint32_t>((kMaxTreeSize - 1) / 258 * 258 + 1);
  EXPECT_EQ(read_database(spokewright_test::mrd_envelope(gib_size, gib)).error(),
            "at byte 0: invalid chunk-begin marker: expected 0xaaaaaaaa, got 0x00000000");

  // decompress_payload knows nothing of chunks: a run of zeros is a tree to it.
  auto plain = decompress_payload(spokewright_test::mrd_envelope(258001, spokewright_test::zlib_zero_run(1000)));
  EXPECT_TRUE(plain.has_value());
}

}  // namespace
}  // namespace yrx_mrd
