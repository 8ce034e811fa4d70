// User text into a cell of every type: reading must never crash, and a value that reads must show as a
// text that reads back to the same value. With bit 6 of the first byte set, the text goes through the
// asset room's path rules instead: keys hold no separator, normalizing keeps the length, asset ids
// parse strictly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "assets/asset_listing.hpp"
#include "assets/asset_paths.hpp"
#include "text/case.hpp"
#include "text/cell_value.hpp"
#include "text/utf8.hpp"

namespace {

// Builds a column holding one default value, whose type comes from the low three bits of the
// selector. 256 is a multiple of 8, so bits 6 and 7 never change the type, and the same byte gives
// the same type again for the read-back.
yrx_mrd::MrdColumn one_cell_column(std::uint8_t selector) {
  using namespace yrx_mrd;
  static constexpr MrdDataType kTypes[] = {MrdDataType::Integer,   MrdDataType::Float,      MrdDataType::Text,
                                           MrdDataType::Boolean,   MrdDataType::Byte,       MrdDataType::Short,
                                           MrdDataType::FloatList, MrdDataType::IntegerList};
  MrdColumn column{empty_values(kTypes[selector % 8]), "fuzz", 0};
  std::visit([](auto& list) { list.values.resize(1); }, column.values);
  return column;
}

void check_asset_rules(std::string_view text) {
  using namespace spokewright;
  const std::string key = asset_key(text);
  if (key.find_first_of("/\\") != std::string::npos) std::abort();
  const std::string normalized = normalize_asset_path(text);
  if (normalized.size() != text.size() || normalized.find('\\') != std::string::npos) std::abort();
  // Only ASCII capitals are refused here; bytes above 0x7F are not checked.
  for (char c : normalized)
    if (c >= 'A' && c <= 'Z') std::abort();
  if (is_relevant_asset_path(text) != is_relevant_normalized_path(normalized)) std::abort();
  // The quick test may say yes to an irrelevant path, but a no for a relevant one aborts.
  if (is_relevant_normalized_path(normalized) && !may_be_relevant_asset_path(text)) std::abort();

  if (auto id = parse_asset_id(text)) {
    // The path starts after the first bar, so later bars belong to it: "7|a|b" must give "a|b".
    if (id->asset_path != text.substr(text.find('|') + 1)) std::abort();
  } else if (text.find('|') != std::string_view::npos && !text.starts_with('-')) {
    const std::string_view number = text.substr(0, text.find('|'));
    const bool digits = !number.empty() && number.find_first_not_of("+0123456789") == std::string_view::npos;
    // A refusal is wrong for one to nine digits, or a plus and up to eight: 999999999 still fits
    // 32 bits, so overflow is no excuse. "+12|x" must parse, while "1+2|x" may be refused.
    if (digits && number.size() < 10 && number.find('+', 1) == std::string_view::npos && number != "+") std::abort();
  }

  for (auto separators : {PathSeparators::kHost, PathSeparators::kAsset}) {
    const auto name = last_path_component(text, separators);
    const auto stem = path_file_stem(text, separators);
    // The presence test comes first, so *stem is read only when both values exist.
    if (name.has_value() != stem.has_value() || (name && (name->empty() || !name->starts_with(*stem)))) std::abort();
    if (auto replaced = replace_path_extension(text, "tmp-1", separators)) {
      if (path_extension(*replaced, separators) != std::optional<std::string_view>("tmp-1")) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without a first byte there is no selector, and size - 1 would wrap around.
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 0x40) {
    check_asset_rules(text);
    return 0;
  }
  const auto mode = (data[0] & 0x80) ? spokewright::NonFiniteFloats::kAccept : spokewright::NonFiniteFloats::kRefuse;

  auto column = one_cell_column(data[0]);
  if (spokewright::parse_cell_value(column, 0, text, mode)) {
    const std::string shown = spokewright::format_cell_value(column, 0);
    auto again = one_cell_column(data[0]);
    // Reads back with kAccept whatever the first mode was, so a non-finite value that was accepted
    // can return.
    if (!spokewright::parse_cell_value(again, 0, shown, spokewright::NonFiniteFloats::kAccept)) std::abort();
    if (spokewright::format_cell_value(again, 0) != shown) std::abort();
  }
  // A fresh column, because the parse above may have changed the other. Positions 0 to 2 cover
  // before the row, after it and one past the end: byte 0x02 tries a Text column at position 2.
  auto inserted = one_cell_column(data[0]);
  (void)spokewright::insert_cell_value(inserted, data[0] % 3, text, mode);

  const std::string lossy = spokewright::lossy_utf8(text);
  if (!spokewright::is_valid_utf8(lossy)) std::abort();
  // Repair must leave text that is already valid untouched.
  if (spokewright::is_valid_utf8(text) && lossy != text) std::abort();
  (void)spokewright::trim_white_space(text);
  (void)spokewright::unicode_lower(text);
  return 0;
}
