/*
 * Answers of the commands that write or restore a database and of the check made around saving.
 * Each is a plain value whose json_fields() ties JSON keys to members, with no logic of its own.
 */
#pragma once
// Records of the save, backup restore and save-safety commands.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "lib/json_codec.hpp"

namespace spokewright {

// The answer of save_database_as.
struct SaveDatabaseResult {
  std::string path;
  // Empty when there is no companion path to report, so check it before reading.
  std::optional<std::string> companion_path;
  std::vector<std::string> backup_paths;

  static auto json_fields() {
    using S = SaveDatabaseResult;
    return std::tuple{json::field("path", &S::path), json::field("companionPath", &S::companion_path),
                      json::field("backupPaths", &S::backup_paths)};
  }
};

// The answer of restore_database_backup.
struct RestoreBackupResult {
  std::string path;
  std::optional<std::string> companion_path;
  // A list and not an optional: having no safety backups shows as an empty vector.
  std::vector<std::string> safety_backup_paths;

  static auto json_fields() {
    using S = RestoreBackupResult;
    return std::tuple{json::field("path", &S::path), json::field("companionPath", &S::companion_path),
                      json::field("safetyBackupPaths", &S::safety_backup_paths)};
  }
};

// The answer of check_save_safety.
struct SaveSafetyReport {
  std::vector<std::string> warnings;
  // Held separately from warnings: setting a flag adds no text to the list, and an empty list does
  // not imply that both flags are false.
  bool game_running = false;
  bool steam_running = false;

  static auto json_fields() {
    using S = SaveSafetyReport;
    return std::tuple{json::field("warnings", &S::warnings), json::field("gameRunning", &S::game_running),
                      json::field("steamRunning", &S::steam_running)};
  }
};

}  // namespace spokewright
