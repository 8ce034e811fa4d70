#pragma once
// The game's installations: the folders the user configured per edition and the edition folders of
// every store-client library, each folder listed once.
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "library/library_context.hpp"
#include "library/library_records.hpp"

namespace spokewright {

inline constexpr std::string_view kConfiguredSource = "Configured location";
inline constexpr std::string_view kSteamLibrarySource = "Steam library";

struct InstallationCandidate {
  std::string profile_id;
  std::string version;
  std::filesystem::path path;
  std::string source;
};

InstallationCandidate configured_installation_entry(const ConfiguredInstallation& item);

// The store client's program folders followed by the library folders their libraryfolders.vdf name, in
// that order, repeats kept. A library list that is missing, unreadable or not UTF-8 adds nothing; a
// listed folder that is not absolute is left out, since it would name a place below the working folder.
std::vector<std::filesystem::path> store_client_libraries(const LibraryScanDeps& deps);

// The folder holds the game's packed content: YRX/Content/Paks or Content/Paks below it, or it is
// itself named "Paks" (any ASCII letter case).
bool is_game_install_dir(LibraryFileSystem& file_system, const std::filesystem::path& path);

// One installation per path key, in candidate order; store-client ones only when they hold the game.
std::vector<GameInstallation> collect_installations(LibraryFileSystem& file_system,
                                                    std::span<const InstallationCandidate> candidates);

// The configured installations in request order, then every library's 2026 and 2025 edition folder.
std::vector<GameInstallation> find_game_installations(std::span<const ConfiguredInstallation> configured,
                                                      std::span<const std::filesystem::path> libraries,
                                                      LibraryFileSystem& file_system);

}  // namespace spokewright
