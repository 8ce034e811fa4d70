#pragma once
// The editor state every editing command works on, and the small checks their bodies share: the
// lock with its two refusals, the path rules of a database argument and the text of a failed read.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"
#include "state/app_state.hpp"

namespace spokewright {

inline constexpr std::string_view kOpenDatabaseFirst = "Open a database first";
inline constexpr std::string_view kNoActiveProfile = "This database has no active profile";

using EditorStateGuard = Poisonable<std::optional<EditorSession>>::Guard;

// The editor lock, held until the guard goes away; "Editor state is unavailable" once a holder has
// ended abnormally. Never looks at the session itself.
std::expected<EditorStateGuard, std::string> lock_editor_state(AppState& state);

// "mrd" in any ASCII letter case after the last dot of the last component (a leading dot does not
// count); else "Choose a Velmora .mrd file".
std::expected<void, std::string> check_database_extension(const std::filesystem::path& path);

// The path text unchanged, checked in order: extension, absolute on this system ("Choose an absolute
// database path"), existing ("Database does not exist: {}"), a regular file ("{} is not a regular file").
std::expected<std::filesystem::path, std::string> resolve_database_path(std::string_view path_text);

// "Could not read {}: {}" with the path and the system's error text; for a file over the size the editor
// opens, "{} is too large: the editor opens files of up to 1 GiB"; for one that is no regular file,
// "{} is not a regular file".
std::string read_error(const std::filesystem::path& path, const OsError& error);

}  // namespace spokewright
