/*
 * Moves databases between disk and the editor session. Opening builds a complete session from the
 * main file and its companion before swapping it in under the editor lock, so a failure on the way
 * costs the user nothing. Saving holds that lock from the health gate through the write to the
 * session update, so what was checked is what gets written. The health baseline ties the two
 * together: it is set on opening, consulted before a save and renewed after it.
 */
#include "editor/files.hpp"

#include <utility>

#include <fmt/format.h>

#include "editor/editor_state.hpp"
#include "editor/health.hpp"
#include "platform/file_system.hpp"
#include "profiles/display_names.hpp"
#include "saving/database_paths.hpp"
#include "saving/safe_write.hpp"
#include "text/utf8.hpp"
#include "yrx_mrd/compression.hpp"
#include "yrx_mrd/reader.hpp"
#include "yrx_mrd/writer.hpp"

namespace spokewright {

using yrx_mrd::MrdDatabase;

std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const std::filesystem::path& path) {
  // No file is larger than the largest tree the reader takes, plain or compressed.
  auto bytes = system_file_system().read_file(path, yrx_mrd::kMaxTreeSize);
  if (!bytes) return std::unexpected(read_error(path, bytes.error()));
  return std::move(*bytes);
}

std::expected<MrdDatabase, std::string> parse_file(const std::filesystem::path& path,
                                                   std::span<const std::uint8_t> bytes) {
  auto database = yrx_mrd::read_database(bytes);
  if (!database) return std::unexpected(fmt::format("Could not parse {}: {}", lossy_path_text(path), database.error()));
  return std::move(*database);
}

// A path ending in a separator has an empty filename and so gets the fallback too.
std::string file_name_text(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  if (name.empty() || !is_valid_utf8(name)) return "database.mrd";
  return name;
}

namespace {

// The companion beside PATH, or none when no such regular file exists; one that exists must read and parse.
std::expected<std::optional<CompanionFile>, std::string> read_companion(const std::filesystem::path& path) {
  std::filesystem::path companion_path = companion_target_path(path);
  std::error_code ec;
  // The error code is dropped on purpose of the flow: a companion that cannot be looked up counts
  // as absent, while one that is found but fails to read or parse makes the whole open fail.
  if (!std::filesystem::is_regular_file(companion_path, ec)) return std::optional<CompanionFile>{};
  auto bytes = read_whole_file(companion_path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto parsed = parse_file(companion_path, *bytes);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // Parsing serves to prove the file readable and to count its tables; the model is then dropped.
  // The raw bytes are kept because a save writes them out again as they are.
  return CompanionFile{std::move(companion_path), std::move(*bytes), parsed->tables.size()};
}

// The suggestion stays in the same folder under a new name: /db/league.mrd gives
// /db/league_edited.mrd.
std::string suggested_save_path(const std::filesystem::path& path) {
  std::string stem = path.stem().native();
  if (stem.empty() || !is_valid_utf8(stem)) stem = "database";
  return lossy_path_text(path.parent_path() / (stem + "_edited.mrd"));
}

// The first table with the workspace's name decides, even if a later one shares that name. Every
// title column must be present in it; a workspace that lists none needs only the table.
bool workspace_available(const MrdDatabase& database, const WorkspaceDescriptor& workspace) {
  for (const auto& table : database.tables) {
    if (table.name != workspace.table) continue;
    for (std::string_view title : workspace.title_columns) {
      bool found = false;
      for (const auto& column : table.columns) found = found || column.name == title;
      if (!found) return false;
    }
    return true;
  }
  return false;
}

}  // namespace

std::expected<OpenDatabaseResult, std::string> open_database(std::string path_text, AppState& state) {
  auto path = resolve_database_path(path_text);
  if (!path) return std::unexpected(std::move(path.error()));
  std::optional<MrdDatabase> database;
  {
    auto bytes = read_whole_file(*path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto parsed = parse_file(*path, *bytes);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    // Moving the model out of this block lets the byte buffer go before the companion is read and
    // the health scan runs, so they do not add to its memory.
    database = std::move(*parsed);
  }  // the file's bytes are dropped here
  // May be null for a database that matches no profile. It still opens, with raw table names, no
  // workspaces and no profile-based reference checks.
  const GameProfile* profile = detect_profile(*database);
  auto companion = read_companion(*path);
  if (!companion) return std::unexpected(std::move(companion.error()));

  OpenDatabaseResult result;
  result.path = lossy_path_text(*path);
  result.file_name = file_name_text(*path);
  result.suggested_save_path = suggested_save_path(*path);
  result.database_flags = database->database_flags;
  for (std::size_t i = 0; i < database->tables.size(); ++i) {
    const auto& table = database->tables[i];
    result.total_rows += table.row_count;
    result.tables.push_back(TableInfo{i, table.name, shown_table_name(profile, table.name), profile != nullptr,
                                      table.row_count, table.columns.size()});
  }
  if (profile != nullptr) {
    result.profile = ProfileInfo{std::string(profile->id), std::string(profile->name), std::string(profile->version)};
    for (const WorkspaceDescriptor& workspace : profile->workspaces) {
      if (!workspace_available(*database, workspace)) continue;
      result.workspaces.push_back(WorkspaceInfo{std::string(workspace.id), std::string(workspace.display_name),
                                                std::string(workspace.description)});
    }
  }
  if (*companion) result.companion = CompanionInfo{lossy_path_text((*companion)->path), (*companion)->table_count};

  // The result and this scan both read the model, so they must come before it is moved into the
  // session below.
  const HealthScan scan = scan_database_health(*database, profile);
  // A new session: no kept queries, every table unchanged.
  EditorSession session;
  session.path = *path;
  session.database = std::move(*database);
  session.companion = std::move(*companion);
  // Counts the issues the file arrived with, by id. Later reports treat only issues beyond these
  // counts as introduced, so a file with old faults can still be saved.
  session.baseline = build_health_baseline(scan.issues);
  session.profile = profile;

  std::optional<EditorSession> previous;
  {
    auto guard = lock_editor_state(state);
    if (!guard) return std::unexpected(std::move(guard.error()));
    // The old session lands in a variable declared outside this block, which is what lets it
    // outlive the guard. Freeing a large database under the lock would keep other commands
    // waiting.
    previous = std::exchange(guard->get(), std::move(session));
  }  // the previous database is freed after the lock is released
  return result;
}

std::expected<SaveDatabaseResult, std::string> save_database_as(std::string path, AppState& state) {
  return save_database_as(std::move(path), state, system_safe_write_context());
}

std::expected<SaveDatabaseResult, std::string> save_database_as(std::string path, AppState& state,
                                                                const SafeWriteContext& context) {
  // Needs nothing from the session, so a bad destination is refused before the lock is taken.
  auto destination = check_save_destination(path, *context.file_system);
  if (!destination) return std::unexpected(std::move(destination.error()));
  auto open = lock_open_session(state);
  if (!open) return std::unexpected(std::move(open.error()));
  EditorSession& session = **open;

  // Scanned afresh under the lock, so the gate judges the very model that is written. A fatal
  // issue or one new error refuses the save: if the baseline holds an id twice and the scan finds
  // it three times, the third counts as new.
  const HealthReport report =
      build_health_report(session.database, session.profile, session.baseline, session.companion.has_value());
  if (!report.can_save) return std::unexpected(health_gate_message(report.new_error_count, report.error_count));

  // The lambda reads the session by reference and relies on the guard above still being held. A
  // null companion pointer means there are no companion bytes to write.
  auto written = write_database_files(
      *destination, [&] { return yrx_mrd::write_database(session.database); },
      session.companion ? &session.companion->bytes : nullptr, context);
  if (!written) return std::unexpected(std::move(written.error()));

  // Reached only once the write has succeeded; moving these updates earlier would leave the
  // session pointing at a file that a failed save never produced.
  session.path = *destination;
  if (session.companion) session.companion->path = companion_target_path(*destination);
  // The saved state becomes the new reference point. If an id stood twice in the old baseline and
  // one case was repaired, it now stands once, and bringing the second back counts as a new error.
  session.baseline = build_health_baseline(scan_database_health(session.database, session.profile).issues);
  session.dirty = false;
  return std::move(*written);
}

// Passes on the reader's error text alone, without the path that parse_file adds, since bytes
// carry no file name.
std::expected<void, std::string> validate_database_bytes(std::span<const std::uint8_t> bytes) {
  auto database = yrx_mrd::read_database(bytes);
  if (!database) return std::unexpected(std::move(database.error()));
  return {};
}

}  // namespace spokewright
