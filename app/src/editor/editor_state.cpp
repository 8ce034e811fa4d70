/*
 * Gives editing commands their guarded way into the open session and the shared wording of their
 * refusals. A command takes the lock through lock_open_session, looks up tables by the index it
 * was sent, and keeps the guard for as long as it uses what it found. Path checks and read-error
 * texts need no lock and serve opening a file.
 */
#include "editor/editor_state.hpp"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "profiles/display_names.hpp"
#include "saving/database_paths.hpp"
#include "saving/safe_write.hpp"
#include "yrx_mrd/compression.hpp"

namespace spokewright {

std::expected<EditorStateGuard, std::string> lock_editor_state(AppState& state) { return state.editor_state.lock(); }

std::expected<OpenSessionGuard, std::string> lock_open_session(AppState& state) {
  auto guard = lock_editor_state(state);
  if (!guard) return std::unexpected(std::move(guard.error()));
  // OpenSessionGuard dereferences the optional without testing it, so this test is its
  // precondition. The guard is then moved, not retaken, so the session cannot vanish between the
  // test and its use.
  if (!guard->get().has_value()) return std::unexpected(std::string(kOpenDatabaseFirst));
  return OpenSessionGuard(std::move(*guard));
}

// The reference points into the session's table vector: it is good only while the editor lock is
// held and no tables are added, removed or replaced.
std::expected<std::reference_wrapper<yrx_mrd::MrdTable>, std::string> open_table(EditorSession& session,
                                                                                 std::uint64_t index) {
  // Compared at 64 bits before the cast, so a huge index is refused rather than narrowed to a
  // valid one where size_t is smaller.
  if (index >= session.database.tables.size()) return std::unexpected(table_index_missing(index));
  return std::ref(session.database.tables[static_cast<std::size_t>(index)]);
}

std::expected<std::reference_wrapper<const yrx_mrd::MrdTable>, std::string> open_table(const EditorSession& session,
                                                                                       std::uint64_t index) {
  if (index >= session.database.tables.size()) return std::unexpected(table_index_missing(index));
  return std::cref(session.database.tables[static_cast<std::size_t>(index)]);
}

std::string table_index_missing(std::uint64_t index) { return fmt::format("Table index {} does not exist", index); }

std::string column_index_missing(std::uint64_t index, const yrx_mrd::MrdTable& table) {
  return fmt::format("Column index {} does not exist in {}", index, table.name);
}

std::string row_missing(std::uint64_t row, const yrx_mrd::MrdTable& table) {
  return fmt::format("Row {} does not exist in {}", row, table.name);
}

std::string shown_table_name(const GameProfile* profile, std::string_view name) {
  return profile != nullptr ? table_display_name(*profile, name) : std::string(name);
}

std::expected<void, std::string> check_database_extension(const std::filesystem::path& path) {
  if (!has_database_extension(path)) return std::unexpected(std::string("Choose a Velmora .mrd file"));
  return {};
}

std::expected<std::filesystem::path, std::string> resolve_database_path(std::string_view path_text) {
  std::filesystem::path path{std::string(path_text)};
  if (auto ok = check_database_extension(path); !ok) return std::unexpected(std::move(ok.error()));
  if (!path.is_absolute()) return std::unexpected(std::string("Choose an absolute database path"));
  std::error_code ec;
  // One query serves all three tests below and follows symbolic links. The error_code form does
  // not throw, and ec needs no test of its own: a path that cannot be looked up leaves a status
  // for which exists() is false.
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  // A folder is no database file.
  if (!std::filesystem::exists(status) || std::filesystem::is_directory(status))
    return std::unexpected(fmt::format("Database does not exist: {}", lossy_path_text(path)));
  // A pipe, socket or device under a database name is named for what it is: reading one could block.
  if (!std::filesystem::is_regular_file(status))
    return std::unexpected(fmt::format("{} is not a regular file", lossy_path_text(path)));
  return path;
}

std::string read_error(const std::filesystem::path& path, const OsError& error) {
  // The shift turns bytes into whole GiB, rounding down: a limit of 2^30 bytes prints as 1.
  if (error.code == EFBIG) {
    return fmt::format("{} is too large: the editor opens files of up to {} GiB", lossy_path_text(path),
                       yrx_mrd::kMaxTreeSize >> 30);
  }
  // The read refuses what is no regular file (it may have been swapped in after the path was checked).
  if (error.code == EISDIR || error.code == EINVAL)
    return fmt::format("{} is not a regular file", lossy_path_text(path));
  return fmt::format("Could not read {}: {}", lossy_path_text(path), os_error_text(error));
}

}  // namespace spokewright
