#pragma once
// Lookups by name in the MRD model that the command bodies share. Names need not be unique: the
// first table or column with the name is the one the editor works on.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "yrx_mrd/model.hpp"

namespace spokewright {

inline const yrx_mrd::MrdTable* first_table(std::span<const yrx_mrd::MrdTable> tables, std::string_view name,
                                            std::size_t* index = nullptr) {
  for (std::size_t i = 0; i < tables.size(); ++i) {
    if (tables[i].name == name) {
      if (index != nullptr) *index = i;
      return &tables[i];
    }
  }
  return nullptr;
}

inline const yrx_mrd::MrdTable* first_table(const yrx_mrd::MrdDatabase& database, std::string_view name,
                                            std::size_t* index = nullptr) {
  return first_table(std::span<const yrx_mrd::MrdTable>(database.tables), name, index);
}

inline const yrx_mrd::MrdColumn* first_column(const yrx_mrd::MrdTable& table, std::string_view name,
                                              std::size_t* index = nullptr) {
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    if (table.columns[i].name == name) {
      if (index != nullptr) *index = i;
      return &table.columns[i];
    }
  }
  return nullptr;
}

// Rows that both the table and the column hold; equal for every model the reader produced.
inline std::size_t readable_rows(const yrx_mrd::MrdTable& table, const yrx_mrd::MrdColumn& column) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(table.row_count, yrx_mrd::value_count(column.values)));
}

}  // namespace spokewright
