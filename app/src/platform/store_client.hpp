#pragma once
// Where the store client keeps its libraries: its program folders, found from the environment and the
// usual Linux places, and the further library folders its libraryfolders.vdf names.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace spokewright {

// Reads one environment variable; nothing when it is unset. Tests pass a map.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment. A variable set to the empty text counts as unset: an empty base would
// make every folder below it relative to the working folder.
EnvironmentLookup system_environment_lookup();

// The store client's program folders in search order, repeats kept: each of `ProgramFiles(x86)`,
// `PROGRAMFILES` and `ProgramW6432` that is set, joined with "Steam"; then, with `HOME` set,
// $HOME/.steam/steam, $HOME/.local/share/Steam and the Flatpak client's
// $HOME/.var/app/com.valvesoftware.Steam/.local/share/Steam. A folder that exists is given with its
// links resolved, so that ~/.steam/steam and the folder it points to compare equal.
std::vector<std::filesystem::path> store_client_folders(const EnvironmentLookup& environment);

// The library folders named in one libraryfolders.vdf text, in line order, repeats kept. Line-based:
// the quoted tokens of a line are its key and value; a "path" key (any letter case) always names a
// folder, an all-digit key only when its value holds ":" or begins with "/". Doubled backslashes
// become single ones.
std::vector<std::string> read_steam_library_folders(std::string_view text);

}  // namespace spokewright
