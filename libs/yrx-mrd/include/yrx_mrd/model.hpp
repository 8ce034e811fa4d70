#pragma once
// The in-memory model of an MRD database.
#include <cstdint>
#include <string>
#include <vector>

namespace yrx_mrd {

struct MrdTable {
  std::string name;
  std::uint32_t row_count = 0;
};

struct MrdDatabase {
  std::vector<MrdTable> tables;
  std::uint32_t flags = 0;
};

// Finds a table by exact name; nullptr when absent.
const MrdTable* find_table(const MrdDatabase& db, const std::string& name);

}  // namespace yrx_mrd
