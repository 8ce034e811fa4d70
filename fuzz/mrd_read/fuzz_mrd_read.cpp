// read_database on arbitrary bytes: any input must end in a database or a message, never a crash or a hang.
// A compressed input answers what its envelope answers and then what its tree answers read plain. A database
// that reads must also write, and read back as the same model.
#include <cstddef>
#include <cstdint>
#include <span>

#include "yrx_mrd/compression.hpp"
#include "yrx_mrd/reader.hpp"
#include "yrx_mrd/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  auto db = yrx_mrd::read_database(input);
  if (!db && db.error().empty()) __builtin_trap();
  if (size >= 4 && data[0] == 0xFF && data[1] == 0xFF && data[2] == 0xFF && data[3] == 0xFF) {
    auto tree = yrx_mrd::decompress_payload(input);
    auto plain = tree ? yrx_mrd::parse_database(*tree) : std::unexpected(tree.error());
    if (plain.has_value() != db.has_value()) __builtin_trap();
    if (!db && plain.error() != db.error()) __builtin_trap();
  }
  if (!db) return 0;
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
