#include "mrd_gen/generator.hpp"

#include <gtest/gtest.h>

#include <set>

#include "spokewright_test/seed_corpus.hpp"
#include "yrx_mrd/reader.hpp"
#include "yrx_mrd/writer.hpp"

namespace mrd_gen {
namespace {

using yrx_mrd::MrdDataType;

TEST(GenericShape, EveryTableHasEveryDataType) {
  const auto db = build_database(generic_shape(*scale_preset("small")), 7);
  ASSERT_EQ(db.tables.size(), 3u);
  for (const auto& table : db.tables) {
    std::set<MrdDataType> types;
    for (const auto& column : table.columns) {
      types.insert(yrx_mrd::data_type_of(column.values));
      EXPECT_EQ(yrx_mrd::value_count(column.values), table.row_count) << table.name << "." << column.name;
    }
    EXPECT_EQ(types.size(), 8u) << table.name;
    EXPECT_EQ(table.columns.at(0).name, "id");
  }
}

TEST(BuildDatabase, SameSeedSameDatabase) {
  const auto shape = generic_shape(*scale_preset("small"));
  EXPECT_EQ(build_database(shape, 42), build_database(shape, 42));
  EXPECT_NE(build_database(shape, 42), build_database(shape, 43));
}

// read(write(db)) == db and write(read(write(db))) == write(db), over seeds and edge shapes.
TEST(RoundTrip, GeneratedDatabasesSurviveWriteAndRead) {
  const GenericScale scales[] = {
      {3, 9, 50},             // every type, with NaN payloads, -0, non-ASCII and empty texts, empty lists
      {2, 17, 1}, {1, 9, 0},  // zero rows
      {0, 0, 0},              // no tables
      {2, 0, 5},              // tables without columns keep their row count
      {1, 9, 9},              // booleans across a byte boundary
  };
  for (const auto& scale : scales) {
    for (std::uint64_t seed : {1u, 2u, 99u}) {
      const auto db = build_database(generic_shape(scale), seed);
      auto file = yrx_mrd::write_database(db);
      ASSERT_TRUE(file.has_value()) << file.error();
      auto back = yrx_mrd::read_database(*file);
      ASSERT_TRUE(back.has_value()) << back.error();
      EXPECT_EQ(*back, db) << scale.tables << "x" << scale.columns << "x" << scale.rows << " seed " << seed;
      EXPECT_EQ(yrx_mrd::serialize_database(*back).value(), yrx_mrd::serialize_database(db).value());
      EXPECT_EQ(yrx_mrd::write_database(*back).value(), *file);
    }
  }
  const auto small = build_database(generic_shape({2, 9, 6}), 5);
  spokewright_test::write_seed("mrd_read", "generated_small", yrx_mrd::write_database(small).value());
  spokewright_test::write_seed("mrd_read", "generated_small_plain", yrx_mrd::serialize_database(small).value());
}

TEST(BuildCompanion, ListsTheTables) {
  const auto db = build_database(generic_shape({2, 3, 4}), 1);
  const auto companion = build_companion(db);
  ASSERT_EQ(companion.tables.size(), 1u);
  const auto& table = companion.tables[0];
  EXPECT_EQ(table.row_count, 2u);
  EXPECT_EQ(std::get<yrx_mrd::TextValues>(table.columns.at(0).values).values,
            (std::vector<std::string>{"GEN_table_0", "GEN_table_1"}));
  EXPECT_EQ(std::get<yrx_mrd::IntegerValues>(table.columns.at(1).values).values, (std::vector<std::int32_t>{4, 4}));
  EXPECT_EQ(yrx_mrd::read_database(yrx_mrd::write_database(companion).value()).value(), companion);
}

}  // namespace
}  // namespace mrd_gen
