#pragma once
// The editor state every editing command works on, and the small checks their bodies share: the
// lock with its two refusals, the table and row lookups with their messages, the path rules of a
// database argument and the text of a failed read.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file_system.hpp"
#include "profiles/profile.hpp"
#include "state/app_state.hpp"
#include "yrx_mrd/model.hpp"

namespace spokewright {

inline constexpr std::string_view kOpenDatabaseFirst = "Open a database first";
inline constexpr std::string_view kNoActiveProfile = "This database has no active profile";

using EditorStateGuard = Poisonable<std::optional<EditorSession>>::Guard;

// The editor lock, held until the guard goes away; "Editor state is unavailable" once a holder has
// ended abnormally. Never looks at the session itself.
std::expected<EditorStateGuard, std::string> lock_editor_state(AppState& state);

// The editor lock over a session that is known to be there.
class OpenSessionGuard {
 public:
  explicit OpenSessionGuard(EditorStateGuard guard) : guard_(std::move(guard)) {}
  EditorSession& operator*() const { return *guard_.get(); }
  EditorSession* operator->() const { return &*guard_.get(); }

 private:
  EditorStateGuard guard_;
};

// The prologue of every body that reads or changes the open database: the editor lock
// (lock_editor_state's refusal), then "Open a database first" when no database is open.
std::expected<OpenSessionGuard, std::string> lock_open_session(AppState& state);

// The table at INDEX, or "Table index {} does not exist".
std::expected<std::reference_wrapper<yrx_mrd::MrdTable>, std::string> open_table(EditorSession& session,
                                                                                 std::uint64_t index);
std::expected<std::reference_wrapper<const yrx_mrd::MrdTable>, std::string> open_table(const EditorSession& session,
                                                                                       std::uint64_t index);

// "Table index {} does not exist", "Column index {} does not exist in {}", "Row {} does not exist in {}"
// (the index as sent and the table's own name).
std::string table_index_missing(std::uint64_t index);
std::string column_index_missing(std::uint64_t index, const yrx_mrd::MrdTable& table);
std::string row_missing(std::uint64_t row, const yrx_mrd::MrdTable& table);

// The table's display name under the profile, the name itself without one.
std::string shown_table_name(const GameProfile* profile, std::string_view name);

// "mrd" in any ASCII letter case after the last dot of the last component (a leading dot does not
// count); else "Choose a Velmora .mrd file".
std::expected<void, std::string> check_database_extension(const std::filesystem::path& path);

// The path text unchanged, checked in order: extension, absolute on this system ("Choose an absolute
// database path"), existing and no folder ("Database does not exist: {}"), a regular file ("{} is not a
// regular file").
std::expected<std::filesystem::path, std::string> resolve_database_path(std::string_view path_text);

// "Could not read {}: {}" with the path and the system's error text; for a file over the size the editor
// opens, "{} is too large: the editor opens files of up to 1 GiB"; for one that is no regular file,
// "{} is not a regular file".
std::string read_error(const std::filesystem::path& path, const OsError& error);

}  // namespace spokewright
