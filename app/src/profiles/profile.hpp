#pragma once
// Edition profiles: what the editor knows about one edition's database beyond the file itself (display
// names, descriptions, references between tables, the record views). Constant data compiled into the
// program; every text and list lives for the whole run, so the records hold views, never copies.
#include <span>
#include <string_view>

#include "yrx_mrd/model.hpp"

namespace spokewright {

struct RequiredTable {
  std::string_view table;
  std::span<const std::string_view> columns;  // may be empty: then only the table must exist
};

struct ColumnDescriptor {
  std::string_view name;
  std::string_view display_name;
  std::string_view description;
};

struct ReferenceDescriptor {
  std::string_view column;
  std::string_view target_table;
  std::string_view target_key;
  std::span<const std::string_view> label_columns;
  std::string_view separator;
  bool allow_empty;  // "0" then refers to no row and shows as "None"
};

struct TableDescriptor {
  std::string_view name;
  std::string_view display_name;
  std::span<const ColumnDescriptor> columns;
  std::span<const ReferenceDescriptor> references;
};

struct WorkspaceGroupDescriptor {
  std::string_view display_name;
  std::span<const std::string_view> columns;
};

struct LinkedRecordDescriptor {
  std::string_view display_name;
  std::string_view table;
  std::string_view local_column;
  std::string_view target_column;
  std::span<const std::string_view> fields;
  bool shared;  // a settings row that many records use
};

struct CollectionDescriptor {
  std::string_view id;
  std::string_view display_name;
  std::string_view table;
  std::string_view key_column;
  std::string_view foreign_column;
  std::span<const std::string_view> columns;
};

enum class ArtworkKeyPatternKind { kExact, kPrefix, kSuffix };

// Exact: the cell text itself; Prefix: `text` then the cell text; Suffix: the cell text then `text`.
struct ArtworkKeyPattern {
  ArtworkKeyPatternKind kind;
  std::string_view text;
};

struct ArtworkSlotDescriptor {
  std::string_view id;
  std::string_view label;
  std::string_view column;
  std::span<const ArtworkKeyPattern> key_patterns;
  std::span<const std::string_view> kinds;
  bool require_kind;
};

struct WorkspaceDescriptor {
  std::string_view id;
  std::string_view display_name;
  std::string_view description;
  std::string_view table;
  std::span<const std::string_view> title_columns;
  std::span<const std::string_view> summary_columns;
  std::span<const WorkspaceGroupDescriptor> groups;
  std::span<const LinkedRecordDescriptor> linked_records;
  std::span<const CollectionDescriptor> collections;
  std::span<const ArtworkSlotDescriptor> artwork;
};

struct GameProfile {
  std::string_view id;
  std::string_view name;
  std::string_view version;
  std::span<const RequiredTable> signature;
  std::span<const TableDescriptor> tables;
  std::span<const WorkspaceDescriptor> workspaces;
};

// The two profiles in the order detection tries them: yrx-2025, then yrx-2026.
std::span<const GameProfile> game_profiles();

// The profile of a parsed database, or null. Reads only table and column names; never allocates.
const GameProfile* detect_profile(const yrx_mrd::MrdDatabase& database);

// Descriptor lookups: exact byte comparison, first match in list order. A column or reference of a
// table that has a descriptor is looked for in that descriptor only.
const TableDescriptor* find_table_descriptor(const GameProfile& profile, std::string_view table);
const ColumnDescriptor* find_column_descriptor(const TableDescriptor& table, std::string_view column);
const ColumnDescriptor* find_column_descriptor(const GameProfile& profile, std::string_view table,
                                               std::string_view column);
const ReferenceDescriptor* find_reference_descriptor(const TableDescriptor& table, std::string_view column);
const WorkspaceDescriptor* find_workspace_descriptor(const GameProfile& profile, std::string_view id);

}  // namespace spokewright
