// User text into a cell of every type: reading must never crash, and a value that reads must show as a
// text that reads back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/case.hpp"
#include "text/cell_value.hpp"
#include "text/utf8.hpp"

namespace {

yrx_mrd::MrdColumn one_cell_column(std::uint8_t selector) {
  using namespace yrx_mrd;
  static constexpr MrdDataType kTypes[] = {MrdDataType::Integer,   MrdDataType::Float,      MrdDataType::Text,
                                           MrdDataType::Boolean,   MrdDataType::Byte,       MrdDataType::Short,
                                           MrdDataType::FloatList, MrdDataType::IntegerList};
  MrdColumn column{empty_values(kTypes[selector % 8]), "fuzz", 0};
  std::visit([](auto& list) { list.values.resize(1); }, column.values);
  return column;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto mode = (data[0] & 0x80) ? spokewright::NonFiniteFloats::Accept : spokewright::NonFiniteFloats::Refuse;

  auto column = one_cell_column(data[0]);
  if (spokewright::parse_cell_value(column, 0, text, mode)) {
    const std::string shown = spokewright::format_cell_value(column, 0);
    auto again = one_cell_column(data[0]);
    if (!spokewright::parse_cell_value(again, 0, shown, spokewright::NonFiniteFloats::Accept)) std::abort();
    if (spokewright::format_cell_value(again, 0) != shown) std::abort();
  }
  auto inserted = one_cell_column(data[0]);
  (void)spokewright::insert_cell_value(inserted, data[0] % 3, text, mode);

  const std::string lossy = spokewright::lossy_utf8(text);
  if (!spokewright::is_valid_utf8(lossy)) std::abort();
  if (spokewright::is_valid_utf8(text) && lossy != text) std::abort();
  (void)spokewright::trim_white_space(text);
  (void)spokewright::unicode_lower(text);
  return 0;
}
