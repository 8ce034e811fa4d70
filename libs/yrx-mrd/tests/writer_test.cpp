/*
 * Builds small databases in memory, writes them out and checks the result in two ways: against
 * bytes spelled out by hand or by the test chunk builder, and by reading it back. The layout tests
 * compare what serialize_database gives, the plain chunk tree, byte for byte, while write_database
 * gives the file that read_database takes. Layout comes first, then the encoding of values by
 * type, then the refusals, and last a round trip of a whole database. Some of the written files
 * are also handed to write_seed.
 */
#include "yrx_mrd/writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "chunk_builder.hpp"
#include "spokewright_test/seed_corpus.hpp"
#include "yrx_mrd/chunk.hpp"
#include "yrx_mrd/compression.hpp"
#include "yrx_mrd/reader.hpp"

namespace yrx_mrd {
namespace {

using testing::blob_payload;
using testing::Bytes;
using testing::ColumnSpec;
using testing::database_tree;
using testing::TableSpec;
using testing::u32s;

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Puts a single column into a single table "t". ROWS is stored as given and not compared with the
// number of values, so a caller can build a table whose count disagrees with its column.
MrdDatabase one_column(std::uint64_t rows, ColumnValues values, std::string name = "c") {
  MrdDatabase db;
  MrdTable table{"t", {}, rows, 0, 0};
  table.columns.push_back({std::move(values), std::move(name), 0});
  db.tables.push_back(std::move(table));
  return db;
}

// The chunks of the written column (0x24, 0x21, 0x22 and maybe 0x23), read back with the chunk reader.
std::vector<MrdChunk> column_children(const Bytes& tree) {
  // Each step down goes to the first table and the first column only. The references point into
  // root, so the chunks are copied out before it goes out of scope. A missing level is not
  // reported as a test failure here, because the results are dereferenced directly.
  ChunkCursor cursor(tree);
  auto root = read_chunk(cursor);
  EXPECT_TRUE(root.has_value()) << root.error();
  const MrdChunk& tables = **required_child(*root, 0x01);
  const MrdChunk& table = (*array_items(tables))[0];
  const MrdChunk& column = (*array_items(**required_child(table, 0x12)))[0];
  return std::get<ChildrenPayload>(column.payload).chunks;
}

TEST(SerializeDatabase, EmptyDatabaseIs124Bytes) {
  MrdDatabase db;
  db.database_flags = 0x01020304u;
  auto tree = serialize_database(db);
  ASSERT_TRUE(tree.has_value()) << tree.error();
  // The sizes add up to 48 bytes of root header, 32 for the flags chunk, 40 for the empty table
  // array and 4 for the root's end marker, 124 in all. The description length 17 counts the 16
  // characters and a terminating zero; three more zeros pad it to 20 bytes. A chunk's own size
  // field runs from its start marker through its end marker.
  const Bytes expected = cat({
      u32s({0xAAAAAAAAu, 124, 0x00, 0, 1, 17}),
      text_bytes("moraine database"),
      Bytes{0, 0, 0, 0},
      u32s({0xBBBBBBBBu}),
      u32s({0xAAAAAAAAu, 32, 0x02, 0, 0, 0xBBBBBBBBu, 0x01020304u, 0xCCCCCCCCu}),
      u32s({0xAAAAAAAAu, 40, 0x01, 0, 0, 0xBBBBBBBBu, 0xDDDDDDDDu, 0, 0xEEEEEEEEu, 0xCCCCCCCCu}),
      u32s({0xCCCCCCCCu}),
  });
  EXPECT_EQ(*tree, expected);
  spokewright_test::write_seed("mrd_read", "written_empty", write_database(db).value());
}

// The second table has no name, rows or columns, so the expected bytes also cover a table without
// a description next to one that has everything.
TEST(SerializeDatabase, LaysOutTablesAndColumnsInTheFixedOrder) {
  MrdDatabase db;
  db.database_flags = 5;
  MrdTable table{"abc", {}, 2, 7, 8};
  table.columns.push_back({TextValues{{"", "ab"}}, "name", 3});
  table.columns.push_back({IntegerValues{{-1, 2}}, "abcd", 4});
  db.tables.push_back(table);
  db.tables.push_back(MrdTable{"", {}, 0, 0, 0});

  // The same layout written field by field with the test builder: descriptions only on the root, tables,
  // columns and the 0x21 chunks, children in the order 0x15 0x11 0x16 0x12 and 0x24 0x21 0x22 0x23.
  const Bytes expected =
      database_tree({TableSpec{.name = "abc",
                               .row_count = 2,
                               .meta_a = 7,
                               .meta_b = 8,
                               .columns = {ColumnSpec{.name = "name",
                                                      .mrd_index = 3,
                                                      .type_code = 2,
                                                      .type_description = "name",
                                                      .values = u32s({1, 3}),
                                                      .blob_chunk = blob_payload(Bytes{0, 'a', 'b', 0})},
                                           ColumnSpec{.name = "abcd",
                                                      .mrd_index = 4,
                                                      .type_code = 0,
                                                      .type_description = "abcd",
                                                      .values = u32s({0xFFFFFFFFu, 2})}}},
                     TableSpec{.name = ""}},
                    5);
  auto tree = serialize_database(db);
  ASSERT_TRUE(tree.has_value()) << tree.error();
  EXPECT_EQ(*tree, expected);

  // A name of 3 bytes takes length 4 and no padding; one of 4 bytes takes length 5 and three zero bytes.
  const std::size_t table_at = 48 + 32 + 24 + 8;  // root header, flags, table array header, marker and count
  // Offset 16 skips the table's start marker, size, type and index. The 16 bytes compared are the
  // word 1 that announces a description, the length 4, "abc" with its zero, and the marker that
  // closes the header.
  EXPECT_EQ(Bytes(tree->begin() + table_at + 16, tree->begin() + table_at + 32),
            cat({u32s({1, 4}), text_bytes("abc"), Bytes{0}, u32s({0xBBBBBBBBu})}));
  auto kids = column_children(*tree);
  ASSERT_EQ(kids.size(), 4u);
  // For text the values are byte lengths with the terminating zero included: "" gives 1 and "ab"
  // gives 3. Their sum, 4, is the byte count that opens the blob chunk, followed by the strings
  // one after another.
  EXPECT_EQ(std::get<BytesPayload>(kids[2].payload).data, u32s({1, 3}));
  EXPECT_EQ(std::get<BytesPayload>(kids[3].payload).data, cat({u32s({4}), Bytes{0, 'a', 'b', 0}}));
  spokewright_test::write_seed("mrd_read", "written_two_tables", write_database(db).value());
}

// Checks the third child, the values chunk, for each type and the fourth, the blob chunk, where
// there is one. Lists store an element count per row in the values and the elements of all rows
// together in the blob.
TEST(SerializeDatabase, ValuesChunksByType) {
  struct Case {
    const char* name;
    MrdDatabase db;
    Bytes values_payload;  // as read back: up to the end marker, padding included
    std::optional<Bytes> blob_payload;
  };
  // Booleans are packed eight to a byte from the lowest bit up. Row 0 sets bit 0 of the first byte
  // (0x01), row 9 sets bit 1 of the second (0x02), and two zero bytes pad the payload to four.
  std::vector<std::uint8_t> ten(10, 0);
  ten[0] = ten[9] = 1;
  const Case cases[] = {
      {"boolean of 10 rows", one_column(10, BooleanValues{ten}), Bytes{0x01, 0x02, 0, 0}, std::nullopt},
      {"byte", one_column(3, ByteValues{{-1, 0, 5}}), Bytes{0xff, 0, 5, 0}, std::nullopt},
      {"short", one_column(1, ShortValues{{-2}}), Bytes{0xfe, 0xff, 0, 0}, std::nullopt},
      {"float bits", one_column(2, FloatValues{{0x7fc00001u, 0x80000000u}}), u32s({0x7fc00001u, 0x80000000u}),
       std::nullopt},
      {"float list", one_column(2, FloatListValues{{{0x3f800000u}, {}}}), u32s({1, 0}),
       cat({u32s({4}), u32s({0x3f800000u})})},
      {"integer list", one_column(2, IntegerListValues{{{-1, 2}, {3}}}), u32s({2, 1}),
       cat({u32s({12}), u32s({0xffffffffu, 2, 3})})},
      {"lists all empty write no blob", one_column(2, IntegerListValues{{{}, {}}}), u32s({0, 0}), std::nullopt},
      {"zero rows", one_column(0, TextValues{}), Bytes{}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto tree = serialize_database(c.db);
    ASSERT_TRUE(tree.has_value()) << c.name << ": " << tree.error();
    auto kids = column_children(*tree);
    // The number of children shows whether a blob chunk was written at all, so a case without one
    // must have exactly three.
    ASSERT_EQ(kids.size(), c.blob_payload ? 4u : 3u) << c.name;
    EXPECT_EQ(kids[2].chunk_type, 0x22u);
    EXPECT_EQ(std::get<BytesPayload>(kids[2].payload).data, c.values_payload) << c.name;
    if (c.blob_payload) {
      EXPECT_EQ(std::get<BytesPayload>(kids[3].payload).data, *c.blob_payload) << c.name;
    }
  }
  // An empty values chunk is 28 bytes, and no blob chunk follows it.
  auto tree = serialize_database(one_column(0, FloatValues{})).value();
  // The first seven words are the empty chunk itself, 7 * 4 = 28 bytes. The eighth is the end
  // marker of the enclosing column, so the search succeeds only if nothing stands between the two.
  const Bytes empty_values = u32s({0xAAAAAAAAu, 28, 0x22, 0, 0, 0xBBBBBBBBu, 0xCCCCCCCCu, 0xCCCCCCCCu});
  EXPECT_NE(std::search(tree.begin(), tree.end(), empty_values.begin(), empty_values.end()), tree.end());
}

TEST(SerializeDatabase, RefusalsWriteNothing) {
  // Three values under a row count of 4. The valid table put in front makes sure that the message
  // names the table and column at fault and not simply the first ones.
  MrdDatabase mismatch = one_column(4, IntegerValues{{1, 2, 3}});
  mismatch.tables.insert(mismatch.tables.begin(), MrdTable{"first", {}, 0, 0, 0});
  mismatch.tables.back().name = "DYN_team";
  mismatch.tables.back().columns[0].name = "id";

  // 0xC3 opens a two-byte sequence and the string ends right after it, hence the incomplete
  // sequence at offset 3. 0xFF can never begin a sequence, so the column name already fails at
  // offset 0.
  MrdDatabase bad_text = one_column(2, TextValues{{"fine", "caf\xc3"}});
  MrdDatabase bad_name = one_column(0, IntegerValues{}, "\xff");

  MrdDatabase huge_rows;
  // 2^32 is the smallest count that does not fit in 32 bits. Without columns there is no row-count
  // mismatch that could be reported instead.
  huge_rows.tables.push_back(MrdTable{"t", {}, std::uint64_t{1} << 32, 0, 0});

  struct Case {
    const char* name;
    MrdDatabase db;
    std::string error;
  };
  const Case cases[] = {
      {"row-count mismatch", mismatch, "table DYN_team, column id: expected 4 rows, found 3"},
      {"more than 4 billion rows", huge_rows, "table has more than 4 billion rows"},
      {"text the reader would refuse", bad_text, "string is not UTF-8: incomplete sequence at offset 3"},
      {"name the reader would refuse", bad_name, "description is not UTF-8: invalid byte 0xff at offset 0"},
  };
  for (const auto& c : cases) {
    auto tree = serialize_database(c.db);
    ASSERT_FALSE(tree.has_value()) << c.name;
    EXPECT_EQ(tree.error(), c.error) << c.name;
    // Both entry points must refuse with the same words, so a caller sees one message whichever it
    // uses.
    auto file = write_database(c.db);
    ASSERT_FALSE(file.has_value()) << c.name;
    EXPECT_EQ(file.error(), c.error) << c.name;
  }
}

TEST(WriteDatabase, RoundTripsEveryDataType) {
  // Kept as bit patterns because a NaN held as a float would not equal itself, and one with its
  // quiet bit clear, like this, could change when copied as a float. Negative zero would compare
  // equal to plain zero and hide a lost sign.
  const FloatBits nan_payload = 0x7fa5a5a5u;
  const FloatBits negative_zero = 0x80000000u;
  MrdDatabase db;
  db.database_flags = 0xFFFFFFFFu;
  MrdTable t{"DYN_cyclist", {}, 3, 0xFFFFFFFFu, 1};
  t.columns = {
      {IntegerValues{{std::numeric_limits<std::int32_t>::min(), 0, std::numeric_limits<std::int32_t>::max()}}, "", 0},
      {FloatValues{{nan_payload, negative_zero, float_to_bits(-1.5f)}}, "weight", 0xFFFFFFFFu},
      {TextValues{{"", std::string("nul\0inside", 10), "Pogačar — 山"}}, "名前", 2},
      {BooleanValues{{1, 0, 1}}, "b", 3},
      {ByteValues{{-128, 0, 127}}, "y", 4},
      {ShortValues{{-32768, 1, 32767}}, "s", 5},
      {FloatListValues{{{nan_payload, negative_zero}, {}, {0}}}, "fl", 6},
      {IntegerListValues{{{}, {std::numeric_limits<std::int32_t>::min()}, {1, 2, 3, 4, 5}}}, "il", 7},
  };
  // Two edge cases follow the full table: one with no rows that is given an empty text column
  // below, and one that claims 12 rows but has no column to hold them.
  db.tables = {t, MrdTable{"", {}, 0, 0, 0}, MrdTable{"no columns", {}, 12, 0, 0}};
  db.tables[1].columns.push_back({TextValues{}, "", 0});

  auto file = write_database(db);
  ASSERT_TRUE(file.has_value()) << file.error();
  auto back = read_database(*file);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, db);
  // Equal databases must also give equal bytes, for the chunk tree and for the finished file, so
  // writing what was read changes nothing.
  EXPECT_EQ(serialize_database(*back).value(), serialize_database(db).value());
  EXPECT_EQ(write_database(*back).value(), *file);
  spokewright_test::write_seed("mrd_read", "written_all_types", *file);
}

}  // namespace
}  // namespace yrx_mrd
