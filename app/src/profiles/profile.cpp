/*
 * Recognizes which edition a parsed database belongs to and looks up descriptors in the chosen
 * profile. detect_profile walks the profiles in order and returns the first whose whole signature
 * holds, so a profile with the looser signature must come later. The lookups share first_named and
 * return null when nothing matches, which callers such as the display-name functions take as the
 * signal to derive a name.
 */
#include "profiles/profile.hpp"

#include <algorithm>

namespace spokewright {

namespace {

bool has_column(const yrx_mrd::MrdTable& table, std::string_view name) {
  return std::any_of(table.columns.begin(), table.columns.end(),
                     [&](const yrx_mrd::MrdColumn& column) { return column.name == name; });
}

// Only the first table of the name counts; a later table of the same name is never examined.
bool holds(const RequiredTable& required, const yrx_mrd::MrdDatabase& database) {
  const auto table = std::find_if(database.tables.begin(), database.tables.end(),
                                  [&](const yrx_mrd::MrdTable& t) { return t.name == required.table; });
  if (table == database.tables.end()) return false;
  // An empty column list passes here, since all_of over nothing is true; the table's existence is
  // then enough.
  return std::all_of(required.columns.begin(), required.columns.end(),
                     [&](std::string_view column) { return has_column(*table, column); });
}

// KEY is a pointer to the name member to compare. The result points at the element itself, not at
// a copy, so it lives as long as the array behind the span.
template <typename Range, typename Key>
auto first_named(const Range& range, Key key, std::string_view name) -> decltype(&*std::begin(range)) {
  for (const auto& entry : range) {
    if (entry.*key == name) return &entry;
  }
  return nullptr;
}

}  // namespace

const GameProfile* detect_profile(const yrx_mrd::MrdDatabase& database) {
  for (const GameProfile& profile : game_profiles()) {
    const bool matches = std::all_of(profile.signature.begin(), profile.signature.end(),
                                     [&](const RequiredTable& required) { return holds(required, database); });
    if (matches) return &profile;
  }
  return nullptr;
}

const TableDescriptor* find_table_descriptor(const GameProfile& profile, std::string_view table) {
  return first_named(profile.tables, &TableDescriptor::name, table);
}

const ColumnDescriptor* find_column_descriptor(const TableDescriptor& table, std::string_view column) {
  return first_named(table.columns, &ColumnDescriptor::name, column);
}

const ColumnDescriptor* find_column_descriptor(const GameProfile& profile, std::string_view table,
                                               std::string_view column) {
  const TableDescriptor* descriptor = find_table_descriptor(profile, table);
  // A table without a descriptor yields null, just like an unknown column, so the caller cannot
  // tell the two apart.
  return descriptor == nullptr ? nullptr : find_column_descriptor(*descriptor, column);
}

const ReferenceDescriptor* find_reference_descriptor(const TableDescriptor& table, std::string_view column) {
  return first_named(table.references, &ReferenceDescriptor::column, column);
}

const WorkspaceDescriptor* find_workspace_descriptor(const GameProfile& profile, std::string_view id) {
  return first_named(profile.workspaces, &WorkspaceDescriptor::id, id);
}

}  // namespace spokewright
