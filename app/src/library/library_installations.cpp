/*
 * Finds where the game is installed. store_client_libraries gathers the library folders,
 * find_game_installations turns the configured locations and each pair of library and edition into
 * candidates, and collect_installations tests them against the disk. The candidates' order
 * matters: of several with the same path key the first one decides, and configured locations come
 * first. Hence a folder that is both configured and in a library keeps its configured source and
 * profile.
 */
#include "library/library_installations.hpp"

#include <array>
#include <unordered_set>

#include "library/library_paths.hpp"
#include "saving/database_paths.hpp"
#include "text/case.hpp"
#include "text/utf8.hpp"

namespace spokewright {
namespace {

// The views point at string literals, which live as long as the program. The folder is the
// directory name below steamapps/common.
struct KnownEdition {
  std::string_view profile_id;
  std::string_view version;
  std::string_view folder;
};

// A library list is a few kilobytes; anything far larger is not one and is not read into memory.
constexpr std::uint64_t kMaxLibraryListBytes = 16u << 20;

// The order of this table is the order in which the editions of one library become candidates.
constexpr std::array<KnownEdition, 2> kEditions = {{
    {"yrx-2026", "YRX 2026", "Velmora 2026"},
    {"yrx-2025", "YRX 2025", "Velmora 2025"},
}};

// last_component skips trailing separators, so "/games/PAKS/" passes as well.
bool is_paks_name(const std::filesystem::path& path) {
  auto name = last_component(path);
  if (!name || !is_valid_utf8(name->native())) return false;
  return ascii_iequals(name->native(), "Paks");
}

}  // namespace

InstallationCandidate configured_installation_entry(const ConfiguredInstallation& item) {
  // Remains the label for a profile id that is not in the edition table; the id itself is passed
  // on unchanged.
  std::string version = "Velmora";
  for (const KnownEdition& edition : kEditions) {
    if (item.profile_id == edition.profile_id) version = edition.version;
  }
  return InstallationCandidate{item.profile_id, std::move(version), std::filesystem::path(item.path),
                               std::string(kConfiguredSource)};
}

std::vector<std::filesystem::path> store_client_libraries(const LibraryScanDeps& deps) {
  std::vector<std::filesystem::path> folders = store_client_folders(deps.environment);
  // The program folders are libraries themselves, so the result starts as a copy of them. The loop
  // below runs over the untouched first list, because appending to a vector while iterating over
  // it would invalidate the iteration.
  std::vector<std::filesystem::path> libraries = folders;
  for (const std::filesystem::path& folder : folders) {
    const std::filesystem::path list = folder / "steamapps" / "libraryfolders.vdf";
    auto metadata = deps.file_system->metadata(list, /*follow_links=*/true);
    // Kind and size are checked before anything is read. A list of exactly 16 MiB (16777216 bytes)
    // still passes. The same limit goes to read_file, since the file may change between the two
    // calls.
    if (!metadata || metadata->kind != EntryKind::kRegular || metadata->size > kMaxLibraryListBytes) continue;
    auto bytes = deps.file_system->read_file(list, kMaxLibraryListBytes);
    if (!bytes) continue;
    std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!is_valid_utf8(text)) continue;
    for (std::string& listed : read_steam_library_folders(text)) {
      std::filesystem::path library(std::move(listed));
      if (library.is_absolute()) libraries.push_back(std::move(library));
    }
  }
  return libraries;
}

// Accepts three levels of one installation: "/g/Velmora 2026" through YRX/Content/Paks,
// "/g/Velmora 2026/YRX" through Content/Paks, and the Paks folder through its own name. In each
// case the path must be an existing directory, so the name alone is not enough.
bool is_game_install_dir(LibraryFileSystem& file_system, const std::filesystem::path& path) {
  if (!is_existing_directory(file_system, path)) return false;
  if (is_existing_directory(file_system, path / "YRX" / "Content" / "Paks")) return true;
  if (is_existing_directory(file_system, path / "Content" / "Paks")) return true;
  return is_paks_name(path);
}

std::vector<GameInstallation> collect_installations(LibraryFileSystem& file_system,
                                                    std::span<const InstallationCandidate> candidates) {
  std::vector<GameInstallation> kept;
  std::unordered_set<std::string> seen;
  for (const InstallationCandidate& candidate : candidates) {
    // The key is taken before the test, so a candidate that fails still shuts out later repeats.
    if (!seen.insert(path_key(candidate.path)).second) continue;
    const bool available = is_game_install_dir(file_system, candidate.path);
    // A configured location stays in the list as unavailable, so the user's setting does not
    // vanish from view; a library folder is only a guess and is dropped when the game is not
    // there.
    if (!available && candidate.source != kConfiguredSource) continue;
    kept.push_back(GameInstallation{candidate.profile_id, candidate.version, lossy_path_text(candidate.path),
                                    candidate.source, available});
  }
  return kept;
}

std::vector<GameInstallation> find_game_installations(std::span<const ConfiguredInstallation> configured,
                                                      std::span<const std::filesystem::path> libraries,
                                                      LibraryFileSystem& file_system) {
  std::vector<InstallationCandidate> candidates;
  for (const ConfiguredInstallation& item : configured) candidates.push_back(configured_installation_entry(item));
  // Each library adds one candidate per edition, whether or not the folder exists: one configured
  // location and three libraries make 1 + 3 * 2 = 7 candidates.
  for (const std::filesystem::path& library : libraries) {
    for (const KnownEdition& edition : kEditions) {
      candidates.push_back(InstallationCandidate{std::string(edition.profile_id), std::string(edition.version),
                                                 library / "steamapps" / "common" / std::string(edition.folder),
                                                 std::string(kSteamLibrarySource)});
    }
  }
  return collect_installations(file_system, candidates);
}

}  // namespace spokewright
