/*
 * Carries a library scan from its request to its answer. LibraryScanRequest brings in the folders,
 * paths and configured installations, and LibraryScanResult gathers roots, entries, installations,
 * backups and activity in one value. Both sides map their members to JSON keys through
 * json_fields(), but only the request side marks its path members with .path(). The answer records
 * also have a memberwise operator==, so two complete results can be compared in one expression.
 */
#pragma once
// Records of the library scan.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "lib/json_codec.hpp"

namespace spokewright {

// ---- Library scan command ----
// The game installation folder configured for one edition profile.
struct ConfiguredInstallation {
  std::string path;
  std::string profile_id;

  static auto json_fields() {
    using S = ConfiguredInstallation;
    // The .path() mark belongs to one entry, not to the record: path has it, while profile_id is
    // handled as ordinary text. A further path member would need its own mark.
    return std::tuple{json::field("path", &S::path).path(), json::field("profileId", &S::profile_id)};
  }
};

// The request of scan_database_library.
struct LibraryScanRequest {
  std::vector<std::string> roots;
  std::vector<std::string> recent_paths;
  std::vector<std::string> edited_paths;
  std::vector<ConfiguredInstallation> configured_installations;

  static auto json_fields() {
    using S = LibraryScanRequest;
    // The mark is applied to lists of strings here just as to a single string above. The last
    // entry goes without it because each ConfiguredInstallation marks its own path.
    return std::tuple{json::field("roots", &S::roots).path(), json::field("recentPaths", &S::recent_paths).path(),
                      json::field("editedPaths", &S::edited_paths).path(),
                      json::field("configuredInstallations", &S::configured_installations)};
  }
};

// One folder the scan considered.
struct LibraryRoot {
  std::string path;
  std::string label;
  bool available = false;
  std::uint64_t discovered_files = 0;
  // Compares all members, so two roots that differ only in discovered_files are unequal. A member
  // added later joins the comparison by itself, whereas json_fields() needs a new entry by hand.
  bool operator==(const LibraryRoot&) const = default;

  static auto json_fields() {
    using S = LibraryRoot;
    return std::tuple{json::field("path", &S::path), json::field("label", &S::label),
                      json::field("available", &S::available), json::field("discoveredFiles", &S::discovered_files)};
  }
};

// One database or save file found.
struct LibraryEntry {
  std::string path;
  std::string file_name;
  // Free text and not an enum, so the compiler does not catch a misspelt kind.
  std::string kind;
  std::string source_label;
  std::uint64_t size = 0;
  std::uint64_t modified_ms = 0;
  bool companion_present = false;
  std::uint64_t backup_count = 0;
  // Set independently of error and of the optionals below: the record neither forces an invalid
  // entry to carry an error nor keeps a valid one from having it.
  bool valid = false;
  std::optional<std::string> profile_id;
  std::optional<std::string> profile_name;
  std::optional<std::string> yrx_version;
  // Empty differs from 0, in equality too: an entry with no table count and one with a count of 0
  // are unequal.
  std::optional<std::uint64_t> table_count;
  std::optional<std::uint64_t> row_count;
  // Order counts in operator==: the same two warnings swapped make the entries unequal.
  std::vector<std::string> warnings;
  std::optional<std::string> error;
  bool operator==(const LibraryEntry&) const = default;

  static auto json_fields() {
    using S = LibraryEntry;
    return std::tuple{json::field("path", &S::path),
                      json::field("fileName", &S::file_name),
                      json::field("kind", &S::kind),
                      json::field("sourceLabel", &S::source_label),
                      json::field("size", &S::size),
                      json::field("modifiedMs", &S::modified_ms),
                      json::field("companionPresent", &S::companion_present),
                      json::field("backupCount", &S::backup_count),
                      json::field("valid", &S::valid),
                      json::field("profileId", &S::profile_id),
                      json::field("profileName", &S::profile_name),
                      json::field("yrxVersion", &S::yrx_version),
                      json::field("tableCount", &S::table_count),
                      json::field("rowCount", &S::row_count),
                      json::field("warnings", &S::warnings),
                      json::field("error", &S::error)};
  }
};

// One game installation.
struct GameInstallation {
  std::string profile_id;
  // Compared as text, so "1.0" and "1.00" make two installations differ.
  std::string version;
  std::string path;
  std::string source;
  bool available = false;
  bool operator==(const GameInstallation&) const = default;

  static auto json_fields() {
    using S = GameInstallation;
    return std::tuple{json::field("profileId", &S::profile_id), json::field("version", &S::version),
                      json::field("path", &S::path), json::field("source", &S::source),
                      json::field("available", &S::available)};
  }
};

// Whether the game and the store client are running.
struct GameActivity {
  // Both flags start as false, so an unfilled record looks the same as a check that found neither
  // program running.
  bool game_running = false;
  bool steam_running = false;
  bool operator==(const GameActivity&) const = default;

  static auto json_fields() {
    using S = GameActivity;
    return std::tuple{json::field("gameRunning", &S::game_running), json::field("steamRunning", &S::steam_running)};
  }
};

// One timestamped backup beside a database file.
struct BackupEntry {
  std::string id;
  std::string target_path;
  std::string backup_path;
  // Test for presence before use; an empty optional and a present but empty string are different
  // values, also to operator==.
  std::optional<std::string> companion_backup_path;
  std::string file_name;
  std::uint64_t created_ms = 0;
  std::uint64_t size = 0;
  bool valid = false;
  std::optional<std::string> profile_name;
  std::optional<std::string> yrx_version;
  std::optional<std::string> error;
  bool operator==(const BackupEntry&) const = default;

  static auto json_fields() {
    using S = BackupEntry;
    return std::tuple{json::field("id", &S::id),
                      json::field("targetPath", &S::target_path),
                      json::field("backupPath", &S::backup_path),
                      json::field("companionBackupPath", &S::companion_backup_path),
                      json::field("fileName", &S::file_name),
                      json::field("createdMs", &S::created_ms),
                      json::field("size", &S::size),
                      json::field("valid", &S::valid),
                      json::field("profileName", &S::profile_name),
                      json::field("yrxVersion", &S::yrx_version),
                      json::field("error", &S::error)};
  }
};

// The answer of scan_database_library.
struct LibraryScanResult {
  std::vector<LibraryRoot> roots;
  std::vector<LibraryEntry> entries;
  std::vector<GameInstallation> installations;
  std::vector<BackupEntry> backups;
  GameActivity activity{};
  // Covers the result as a whole and does not say which of the lists was cut.
  bool truncated = false;
  // Relies on operator== of the element records above; if one lost it, this default would be
  // deleted. Vectors compare by length and then element by element, so the same files found in
  // another order give an unequal result.
  bool operator==(const LibraryScanResult&) const = default;

  static auto json_fields() {
    using S = LibraryScanResult;
    return std::tuple{json::field("roots", &S::roots),
                      json::field("entries", &S::entries),
                      json::field("installations", &S::installations),
                      json::field("backups", &S::backups),
                      json::field("activity", &S::activity),
                      json::field("truncated", &S::truncated)};
  }
};

}  // namespace spokewright
