/*
 * Decides which folders are searched, in which order and under which label. library_user_folders
 * collects the per-user base folders from the environment and the compatibility prefixes, and
 * build_library_roots combines them with the installations and the added folders. Paths that occur
 * more than once are removed at the end, so the earlier and more specific label stays.
 */
#include "library/library_roots.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

#include <fmt/format.h>

#include "library/library_paths.hpp"
#include "saving/database_paths.hpp"
#include "text/utf8.hpp"

namespace spokewright {
namespace {

constexpr std::array<unsigned, 2> kEditionYears = {2026, 2025};

std::string edition_folder(unsigned year) { return fmt::format("Velmora {}", year); }

// Any year other than 2026 reads the 2025 flag; a further year in kEditionYears needs its own flag
// and branch here.
bool serves(const UserFolders& user, unsigned year) { return year == 2026 ? user.edition_2026 : user.edition_2025; }

// The index gives the search order. The caller counts from 0 to 4, so a new folder needs a new
// case and a higher bound there.
std::filesystem::path installation_sub_path(const std::filesystem::path& base, std::size_t index) {
  switch (index) {
    case 0:
      return base / "Database";
    case 1:
      return base / "Databases";
    case 2:
      return base / "YRX" / "Database";
    case 3:
      return base / "YRX" / "Databases";
    default:
      return base / "YRX" / "Content" / "Database";
  }
}

// "/saves/Career/" gives the folder name Career after the dot; a root such as "/" has no name and
// gets the plain label.
std::string added_label(const std::string& text) {
  auto name = last_component(std::filesystem::path(text));
  if (!name || name->empty() || !is_valid_utf8(name->native())) return "Added folder";
  return "Added folder \u00b7 " + name->native();
}

}  // namespace

std::vector<UserFolders> library_user_folders(const LibraryScanDeps& deps,
                                              std::span<const std::filesystem::path> libraries,
                                              FolderListings& listings) {
  std::vector<UserFolders> users;
  // An empty lookup must not be called, as std::function would throw; the prefixes below are still
  // searched.
  if (deps.environment) {
    UserFolders from_environment;
    if (auto value = deps.environment("APPDATA")) from_environment.app_data = std::filesystem::path(*value);
    if (auto value = deps.environment("USERPROFILE")) from_environment.user_profile = std::filesystem::path(*value);
    if (auto value = deps.environment("OneDrive")) from_environment.one_drive = std::filesystem::path(*value);
    // These folders keep both edition flags at their default of true, without a look at the disk.
    // Their roots are listed even where the folder does not exist, and the scan then reports them
    // as unavailable.
    if (from_environment.app_data || from_environment.user_profile || from_environment.one_drive) {
      users.push_back(std::move(from_environment));
    }
  }
  LibraryFileSystem& fs = listings.file_system();
  std::unordered_set<std::string> seen_libraries;
  for (const std::filesystem::path& library : libraries) {
    // The library list keeps repeats, and the same library visited twice would give each of its
    // prefixes twice.
    if (!seen_libraries.insert(path_key(library)).second) continue;
    const std::filesystem::path compatdata = library / "steamapps" / "compatdata";
    const std::vector<DirectoryEntry>* listed = listings.list(compatdata);
    if (listed == nullptr) continue;
    // The listing order is the file system's; prefixes are taken in name order so roots stay put.
    std::vector<std::string> names;
    for (const DirectoryEntry& entry : *listed) {
      // A link is let through because the directory checks in holds follow links.
      if (entry.kind == EntryKind::kDirectory || entry.kind == EntryKind::kSymlink) names.push_back(entry.name);
    }
    // The order is by bytes, not by number: "1000" comes before "900".
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const std::filesystem::path user = compatdata / name / "pfx" / "drive_c" / "users" / "steamuser";
      const std::filesystem::path roaming = user / "AppData" / "Roaming";
      auto holds = [&](unsigned year) {
        return is_existing_directory(fs, roaming / edition_folder(year)) ||
               is_existing_directory(fs, user / "Documents" / edition_folder(year));
      };
      // A prefix with nothing but Documents/Velmora 2025 gets the flags false and true, is kept,
      // and later adds roots for 2025 alone.
      UserFolders prefix{roaming, user, std::nullopt, holds(2026), holds(2025)};
      if (prefix.edition_2026 || prefix.edition_2025) users.push_back(std::move(prefix));
    }
  }
  return users;
}

std::vector<ScanRoot> build_library_roots(std::span<const GameInstallation> installations,
                                          std::span<const std::string> added, std::span<const UserFolders> users,
                                          LibraryFileSystem& file_system) {
  std::vector<ScanRoot> roots;
  // Years form the outer loop, so the 2026 folders of all users come before the first 2025 folder.
  // A user with all three base folders adds four roots per edition, eight in total.
  for (unsigned year : kEditionYears) {
    const std::string folder = edition_folder(year);
    for (const UserFolders& user : users) {
      if (!serves(user, year)) continue;
      if (user.app_data) {
        roots.push_back({fmt::format("YRX {} cloud saves", year), *user.app_data / folder / "Cloud"});
        roots.push_back({fmt::format("YRX {} databases", year), *user.app_data / folder / "Mod"});
      }
      if (user.user_profile) {
        roots.push_back({fmt::format("YRX {} documents", year), *user.user_profile / "Documents" / folder});
      }
      if (user.one_drive) {
        roots.push_back({fmt::format("YRX {} OneDrive documents", year), *user.one_drive / "Documents" / folder});
      }
    }
  }
  for (const GameInstallation& installation : installations) {
    // A configured location without the game is shown to the user but has nothing to search.
    if (!installation.available) continue;
    const std::filesystem::path base(installation.path);
    std::unordered_set<std::string> kept;
    for (std::size_t i = 0; i < 5; ++i) {
      std::filesystem::path folder = installation_sub_path(base, i);
      if (!is_existing_directory(file_system, folder)) continue;
      if (!kept.insert(path_key(folder)).second) continue;
      roots.push_back({fmt::format("{} installation database", installation.version), std::move(folder)});
    }
  }
  // Added folders are not checked here; one that is missing stays a root, and the scan reports it
  // as unavailable.
  for (const std::string& text : added) roots.push_back({added_label(text), std::filesystem::path(text)});

  std::vector<ScanRoot> unique;
  std::unordered_set<std::string> seen;
  for (ScanRoot& root : roots) {
    // An added folder that is also a Mod folder keeps the label "YRX 2026 databases". Only equal
    // paths are merged: "/a" and "/a/b" both stay, and files found through both are sorted out in
    // the scan.
    if (seen.insert(path_key(root.path)).second) unique.push_back(std::move(root));
  }
  return unique;
}

}  // namespace spokewright
