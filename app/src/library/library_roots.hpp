#pragma once
// The ordered folders the library scan searches: the game's per-user folders of each edition, the
// database folders of each installation that holds the game, and the folders the user added.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "library/library_context.hpp"
#include "library/library_records.hpp"

namespace spokewright {

// One user's base folders, as APPDATA, USERPROFILE and OneDrive name them on Windows.
struct UserFolders {
  std::optional<std::filesystem::path> app_data;
  std::optional<std::filesystem::path> user_profile;
  std::optional<std::filesystem::path> one_drive;
  bool edition_2026 = true;  // which editions' folders this user's folders give
  bool edition_2025 = true;
};

// The user folders from the environment (APPDATA, USERPROFILE, OneDrive; none when none is set),
// then one per compatibility prefix of a store-client library
// (steamapps/compatdata/*/pfx/drive_c/users/steamuser, its AppData/Roaming and the folder itself).
// The game runs in such a prefix on Linux. A prefix counts only for the editions whose folder it
// holds under AppData/Roaming or Documents: every game of the library has a prefix of its own.
std::vector<UserFolders> library_user_folders(const LibraryScanDeps& deps,
                                              std::span<const std::filesystem::path> libraries,
                                              FolderListings& listings);

// Never fails; asks only whether installation database folders exist.
std::vector<ScanRoot> build_library_roots(std::span<const GameInstallation> installations,
                                          std::span<const std::string> added, std::span<const UserFolders> users,
                                          LibraryFileSystem& file_system);

}  // namespace spokewright
