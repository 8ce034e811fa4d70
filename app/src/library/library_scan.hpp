#pragma once
// The library of the start screen: the game's installations, the folders to search, every database,
// save, edited copy and backup found in them and beside the recent files, and whether the game runs.
#include <filesystem>
#include <vector>

#include "library/library_context.hpp"
#include "library/library_records.hpp"

namespace spokewright {

inline constexpr std::size_t kWalkMaxDepth = 6;
inline constexpr std::size_t kMaxDatabaseFiles = 120;
inline constexpr std::size_t kMaxBackupFiles = 240;

struct RootWalk {
  std::vector<std::filesystem::path> databases;
  std::vector<std::filesystem::path> backups;
  bool stopped = false;  // a limit was reached and the rest of the root was left out
};

// Depth-first below ROOT (the folder found last is walked first) down to depth 6, never through a
// link or a mount point inside it; stops at 120 database files or 240 backup files.
RootWalk walk_library_root(const std::filesystem::path& root, FolderListings& listings);

// The command body; never fails. Reads the environment, the file system and the process list only.
LibraryScanResult scan_database_library(const LibraryScanRequest& request, const LibraryScanDeps& deps);

}  // namespace spokewright
