#pragma once
// One library entry per database file and one backup entry per database backup: kind, size, time,
// companion, backups, whether it parses and which edition it is. Neither builder fails.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "library/library_context.hpp"
#include "library/library_records.hpp"

namespace spokewright {

inline constexpr std::string_view kRecentFileLabel = "Recent file";

using EditedKeys = std::unordered_set<std::string>;

// "Edited copy", "Career save", "Original database" or "MRD file"; the first rule that holds decides.
std::string library_entry_kind(const std::filesystem::path& path, std::string_view file_name,
                               std::string_view source_label, const EditedKeys& edited_keys);

// Entries beside PATH named "<its name>." ... ".bak" (exact letter case); 0 when the folder cannot be listed.
std::uint64_t count_database_backups(const std::filesystem::path& path, FolderListings& listings);

LibraryEntry build_library_entry(const std::filesystem::path& path, std::string_view source_label,
                                 const EditedKeys& edited_keys, const GameActivity& activity,
                                 const LibraryScanDeps& deps, FolderListings& listings);

// Nothing when the file is not a backup of a database (a companion's backup included).
std::optional<BackupEntry> build_backup_entry(const std::filesystem::path& backup_path, const LibraryScanDeps& deps);

}  // namespace spokewright
