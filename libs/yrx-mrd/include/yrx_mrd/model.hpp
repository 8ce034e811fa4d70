#pragma once
// The in-memory model of one MRD file: a list of named tables of named, typed columns of equal length.
// Every value of the file is carried, also those nothing interprets, so a file is written back unchanged.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace yrx_mrd {

enum class MrdDataType : std::uint32_t {
  Integer = 0,
  Float = 1,
  Text = 2,
  Boolean = 3,
  Byte = 4,
  Short = 5,
  FloatList = 10,
  IntegerList = 11,
};

// Floats are kept as their 32-bit patterns so NaN payloads and -0 survive a read/write cycle;
// use float_from_bits / float_to_bits to compute with them.
using FloatBits = std::uint32_t;

// One list per data type, one element per row. Booleans are bytes (0 or 1), not vector<bool>.
struct IntegerValues {
  std::vector<std::int32_t> values;
  bool operator==(const IntegerValues&) const = default;
};
struct FloatValues {
  std::vector<FloatBits> values;
  bool operator==(const FloatValues&) const = default;
};
struct TextValues {
  std::vector<std::string> values;
  bool operator==(const TextValues&) const = default;
};
struct BooleanValues {
  std::vector<std::uint8_t> values;
  bool operator==(const BooleanValues&) const = default;
};
struct ByteValues {
  std::vector<std::int8_t> values;
  bool operator==(const ByteValues&) const = default;
};
struct ShortValues {
  std::vector<std::int16_t> values;
  bool operator==(const ShortValues&) const = default;
};
struct FloatListValues {
  std::vector<std::vector<FloatBits>> values;
  bool operator==(const FloatListValues&) const = default;
};
struct IntegerListValues {
  std::vector<std::vector<std::int32_t>> values;
  bool operator==(const IntegerListValues&) const = default;
};

// The variant order is the order of the data types; the variant is the column's type.
using ColumnValues = std::variant<IntegerValues, FloatValues, TextValues, BooleanValues, ByteValues, ShortValues,
                                  FloatListValues, IntegerListValues>;

struct MrdColumn {
  ColumnValues values;
  std::string name;
  std::uint32_t mrd_index = 0;
  bool operator==(const MrdColumn&) const = default;
};

struct MrdTable {
  std::string name;
  std::vector<MrdColumn> columns;
  std::uint64_t row_count = 0;
  std::uint32_t meta_a = 0;
  std::uint32_t meta_b = 0;
  bool operator==(const MrdTable&) const = default;
};

struct MrdDatabase {
  std::vector<MrdTable> tables;
  std::uint32_t database_flags = 0;
  bool operator==(const MrdDatabase&) const = default;
};

// The data type of a code as a file stores it, or "unsupported MRD data type N".
std::expected<MrdDataType, std::string> data_type_from_code(std::uint32_t code);
std::uint32_t data_type_code(MrdDataType type);
// "Integer", "Float", "Text", "Boolean", "Byte", "Short", "Float list", "Integer list".
std::string_view data_type_label(MrdDataType type);

MrdDataType data_type_of(const ColumnValues& values);
std::size_t value_count(const ColumnValues& values);
// An empty value list of the given type.
ColumnValues empty_values(MrdDataType type);

float float_from_bits(FloatBits bits);
FloatBits float_to_bits(float value);

// Deep copies (the model shares nothing, so these are plain copies; they exist to name the intent).
MrdColumn clone_column(const MrdColumn& column);
std::vector<MrdColumn> clone_columns(const std::vector<MrdColumn>& columns);
std::vector<MrdTable> clone_tables(const std::vector<MrdTable>& tables);

}  // namespace yrx_mrd
