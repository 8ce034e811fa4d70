#pragma once
// Workspaces: record views over one table each (cyclists, teams, races) that the edition profile
// declares. A workspace lists its rows as titled summaries, shows one row as field groups with the
// rows of other tables linked to it, and pages through its collections of child rows. Rows of two
// tables relate only through equal display texts; names a database lacks are skipped, never refused.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/records.hpp"
#include "profiles/profile.hpp"
#include "state/app_state.hpp"
#include "yrx_mrd/model.hpp"

namespace spokewright {

inline constexpr std::uint64_t kWorkspaceMinPageSize = 20;
inline constexpr std::uint64_t kWorkspaceMaxPageSize = 200;

// Borrowed from the open session; valid only while the caller holds the editor lock.
struct ResolvedWorkspace {
  const yrx_mrd::MrdTable* table = nullptr;
  std::size_t table_index = 0;
  const WorkspaceDescriptor* descriptor = nullptr;
};

// The profile's first workspace of that id (case significant) and the first table of its name.
std::expected<ResolvedWorkspace, std::string> find_workspace(const EditorSession& session, std::string_view id);

// The non-empty display texts of the named columns at ROW, in list order; blanks are kept as they are.
std::vector<std::string> collect_title_texts(const yrx_mrd::MrdTable& table, std::span<const std::string_view> columns,
                                             std::size_t row);

// The title texts joined by one blank, else "{table} row {row + 1}".
std::string workspace_row_title(const yrx_mrd::MrdTable& table, const WorkspaceDescriptor& workspace, std::size_t row);

// One field: the column described as on a table page and its cell; none when the name has no column.
std::optional<WorkspaceField> build_workspace_field(const yrx_mrd::MrdTable& table, std::size_t table_index,
                                                    std::size_t row, const yrx_mrd::MrdDatabase& database,
                                                    const GameProfile& profile, std::string_view column);

// A group of the fields that resolve in the table at TABLE_INDEX; none when not one does.
std::optional<WorkspaceGroup> build_workspace_group(const yrx_mrd::MrdDatabase& database, const GameProfile& profile,
                                                    std::size_t table_index, std::size_t row,
                                                    std::string_view display_name,
                                                    std::span<const std::string_view> columns, bool shared);

struct CollectionRows {
  const yrx_mrd::MrdTable* table = nullptr;
  std::size_t table_index = 0;
  std::vector<std::size_t> rows;  // ascending
};

// The child rows whose foreign column shows the record's key text; none when the key column, the
// child table or the foreign column is missing.
std::optional<CollectionRows> find_collection_rows(const yrx_mrd::MrdDatabase& database,
                                                   const yrx_mrd::MrdTable& workspace_table, std::size_t row,
                                                   const CollectionDescriptor& collection);

// Command bodies. They only read the open database.
std::expected<WorkspaceRowsPage, std::string> get_workspace_rows(std::string workspace_id, std::string search,
                                                                 std::uint64_t offset, std::uint64_t limit,
                                                                 AppState& state);
std::expected<WorkspaceRecord, std::string> get_workspace_record(std::string workspace_id, std::uint64_t row_index,
                                                                 AppState& state);
std::expected<CollectionPage, std::string> get_workspace_collection(std::string workspace_id, std::string collection_id,
                                                                    std::uint64_t row_index, std::uint64_t offset,
                                                                    std::uint64_t limit, std::string search,
                                                                    AppState& state);

}  // namespace spokewright
