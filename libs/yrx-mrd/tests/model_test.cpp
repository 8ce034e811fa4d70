/*
 * Checks the value types of the MRD model: the mapping between data type codes, enum values,
 * labels and column variants, and that cloned tables share no storage with their source.
 */
#include "yrx_mrd/model.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <tuple>

namespace yrx_mrd {
namespace {

TEST(MrdDataTypes, CodesAndLabels) {
  const std::tuple<std::uint32_t, MrdDataType, const char*> cases[] = {
      {0, MrdDataType::Integer, "Integer"},
      {1, MrdDataType::Float, "Float"},
      {2, MrdDataType::Text, "Text"},
      {3, MrdDataType::Boolean, "Boolean"},
      {4, MrdDataType::Byte, "Byte"},
      {5, MrdDataType::Short, "Short"},
      {10, MrdDataType::FloatList, "Float list"},
      {11, MrdDataType::IntegerList, "Integer list"},
  };
  // Each row is checked in both directions, and empty_values must pick the variant alternative
  // that data_type_of maps back to the same type.
  for (const auto& [code, type, label] : cases) {
    auto parsed = data_type_from_code(code);
    ASSERT_TRUE(parsed.has_value()) << code;
    EXPECT_EQ(*parsed, type);
    EXPECT_EQ(data_type_code(type), code);
    EXPECT_EQ(data_type_label(type), label);
    EXPECT_EQ(data_type_of(empty_values(type)), type);
  }
  // Codes 6 to 9 are a gap inside the valid range, so a plain upper-bound check would not be
  // enough.
  for (std::uint32_t bad : {6u, 7u, 8u, 9u, 12u, 0xffffffffu}) {
    auto parsed = data_type_from_code(bad);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), "unsupported MRD data type " + std::to_string(bad));
  }
}

TEST(MrdModel, CopiesAreIndependent) {
  MrdDatabase db;
  MrdTable table{"DYN_cyclist", {}, 2, 7, 9};
  table.columns.push_back({TextValues{{"a", "b"}}, "name", 3});
  table.columns.push_back({FloatListValues{{{float_to_bits(1.5f)}, {}}}, "ratings", 4});
  db.tables.push_back(table);

  auto tables = clone_tables(db.tables);
  // One edit changes a string and the other grows an inner list, so a copy that shared storage at
  // either depth would show up in db.
  std::get<TextValues>(tables[0].columns[0].values).values[1] = "changed";
  std::get<FloatListValues>(tables[0].columns[1].values).values[0].push_back(0);
  EXPECT_EQ(std::get<TextValues>(db.tables[0].columns[0].values).values[1], "b");
  EXPECT_EQ(std::get<FloatListValues>(db.tables[0].columns[1].values).values[0].size(), 1u);
  EXPECT_NE(tables, db.tables);
}

}  // namespace
}  // namespace yrx_mrd
