#include "yrx_mrd/model.hpp"

namespace yrx_mrd {

const MrdTable* find_table(const MrdDatabase& db, const std::string& name) {
  for (const auto& table : db.tables)
    if (table.name == name) return &table;
  return nullptr;
}

}  // namespace yrx_mrd
