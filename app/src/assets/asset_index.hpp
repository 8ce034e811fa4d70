#pragma once
// The probe: finds the game's Paks folder, reads the index of every PAK file there and keeps the
// texture assets of the editor's artwork (photos, jerseys, logos) with their sibling files. Only
// footers and indexes are read, each PAK is opened once, and nothing is written.
#include <expected>
#include <string>
#include <string_view>

#include "lib/records.hpp"
#include "platform/library_file_system.hpp"
#include "state/app_state.hpp"

namespace spokewright {

inline constexpr std::size_t kProbeExampleAssets = 12;

// The decoder is part of the program, so it is always ready.
OodleStatus oodle_status();

// Empties INDEX, then fills it from the Paks folder of GAME_INSTALL_PATH; never fails. Folders are
// looked at and listed through FILE_SYSTEM; the PAK files themselves are opened from the disk.
UnrealProbeResult build_asset_index(UnrealAssetIndex& index, std::string_view game_install_path,
                                    LibraryFileSystem& file_system = system_library_file_system());

// Command body: the whole probe under the asset-index lock.
std::expected<UnrealProbeResult, std::string> probe_unreal_assets(std::string game_install_path, AppState& state);

}  // namespace spokewright
