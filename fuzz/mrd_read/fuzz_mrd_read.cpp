// read_database on arbitrary bytes: any input must end in a database or a message, never a crash or a hang.
// A database that reads must also write, and read back as the same model.
#include <cstddef>
#include <cstdint>
#include <span>

#include "yrx_mrd/reader.hpp"
#include "yrx_mrd/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto db = yrx_mrd::read_database(std::span<const std::uint8_t>(data, size));
  if (!db) {
    if (db.error().empty()) __builtin_trap();
    return 0;
  }
  for (const auto& table : db->tables) {
    for (const auto& column : table.columns) {
      if (yrx_mrd::value_count(column.values) != table.row_count) __builtin_trap();
    }
  }
  auto file = yrx_mrd::write_database(*db);
  if (!file) __builtin_trap();
  auto back = yrx_mrd::read_database(*file);
  if (!back || *back != *db) __builtin_trap();
  return 0;
}
