// read_database on arbitrary bytes: any input must end in a database or a message, never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <span>

#include "yrx_mrd/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto db = yrx_mrd::read_database(std::span<const std::uint8_t>(data, size));
  if (!db && db.error().empty()) __builtin_trap();
  if (db) {
    for (const auto& table : db->tables) {
      for (const auto& column : table.columns) {
        if (yrx_mrd::value_count(column.values) != table.row_count) __builtin_trap();
      }
    }
  }
  return 0;
}
