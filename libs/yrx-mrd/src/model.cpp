/*
 * Ties together the ways a column's type is known: the numeric code in a file, the enumerator, a
 * label for people, and the alternative held by a ColumnValues variant. Codes enter through a
 * checked switch that can fail, while the opposite direction is a plain cast. The remaining
 * functions make or measure value lists, move floats to and from their bit patterns, and copy
 * columns and tables by value.
 */
#include "yrx_mrd/model.hpp"

#include <fmt/format.h>
#include <bit>

namespace yrx_mrd {

// Codes 6 to 9 lie in a gap and fail like those above 11, so a code must pass here before it may
// be treated as an MrdDataType.
std::expected<MrdDataType, std::string> data_type_from_code(std::uint32_t code) {
  switch (code) {
    case 0:
      return MrdDataType::Integer;
    case 1:
      return MrdDataType::Float;
    case 2:
      return MrdDataType::Text;
    case 3:
      return MrdDataType::Boolean;
    case 4:
      return MrdDataType::Byte;
    case 5:
      return MrdDataType::Short;
    case 10:
      return MrdDataType::FloatList;
    case 11:
      return MrdDataType::IntegerList;
    default:
      return std::unexpected(fmt::format("unsupported MRD data type {}", code));
  }
}

// The cast gives back the enumerator's own number, so a code survives a round trip as long as the
// enumerators keep the numbers in the switch above.
std::uint32_t data_type_code(MrdDataType type) { return static_cast<std::uint32_t>(type); }

std::string_view data_type_label(MrdDataType type) {
  switch (type) {
    case MrdDataType::Integer:
      return "Integer";
    case MrdDataType::Float:
      return "Float";
    case MrdDataType::Text:
      return "Text";
    case MrdDataType::Boolean:
      return "Boolean";
    case MrdDataType::Byte:
      return "Byte";
    case MrdDataType::Short:
      return "Short";
    case MrdDataType::FloatList:
      return "Float list";
    case MrdDataType::IntegerList:
      return "Integer list";
  }
  return "Unknown";
}

MrdDataType data_type_of(const ColumnValues& values) {
  // Indexed by the variant's position, so the entries must follow the order of the alternatives in
  // ColumnValues; reordering either one alone would mislabel columns.
  static constexpr MrdDataType kByIndex[] = {MrdDataType::Integer,   MrdDataType::Float,      MrdDataType::Text,
                                             MrdDataType::Boolean,   MrdDataType::Byte,       MrdDataType::Short,
                                             MrdDataType::FloatList, MrdDataType::IntegerList};
  return kByIndex[values.index()];
}

std::size_t value_count(const ColumnValues& values) {
  return std::visit([](const auto& list) { return list.values.size(); }, values);
}

ColumnValues empty_values(MrdDataType type) {
  switch (type) {
    case MrdDataType::Integer:
      return IntegerValues{};
    case MrdDataType::Float:
      return FloatValues{};
    case MrdDataType::Text:
      return TextValues{};
    case MrdDataType::Boolean:
      return BooleanValues{};
    case MrdDataType::Byte:
      return ByteValues{};
    case MrdDataType::Short:
      return ShortValues{};
    case MrdDataType::FloatList:
      return FloatListValues{};
    case MrdDataType::IntegerList:
      return IntegerListValues{};
  }
  return IntegerValues{};
}

// Reinterprets the bits without converting the number: 0x3F800000 becomes 1.0f, and 1.0f gives the
// same bits back.
float float_from_bits(FloatBits bits) { return std::bit_cast<float>(bits); }
FloatBits float_to_bits(float value) { return std::bit_cast<FloatBits>(value); }

MrdColumn clone_column(const MrdColumn& column) { return column; }
std::vector<MrdColumn> clone_columns(const std::vector<MrdColumn>& columns) { return columns; }
std::vector<MrdTable> clone_tables(const std::vector<MrdTable>& tables) { return tables; }

}  // namespace yrx_mrd
