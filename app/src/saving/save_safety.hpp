#pragma once
// Warnings before a file is written: the game or the store client running, a file held by another
// process, a cloud save that changed moments ago. Only warns; saving never refuses because of it.
#include <chrono>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/records.hpp"
#include "platform/file_system.hpp"

namespace spokewright {

inline constexpr std::string_view kGameRunningWarning = "Velmora is running and may still have this database open.";
inline constexpr std::string_view kSteamSyncWarning =
    "Steam is running and may still be synchronizing this Cloud save.";
inline constexpr std::string_view kFileBusyWarning =
    "The file is not currently available for writing; another process may be using it.";
inline constexpr std::string_view kRecentCloudChangeWarning =
    "This Cloud save changed within the last two minutes; synchronization may still be active.";

// What the check reads of the machine; tests hand in fakes. A part left empty reads as nothing: no
// process running, no file to inspect.
struct SaveSafetyEnvironment {
  std::function<std::vector<std::string>()> process_names;  // lower-cased program names
  FileSystem* file_system = nullptr;
  std::function<std::chrono::system_clock::time_point()> now;
};

// The running processes, the host's file system and the system clock.
SaveSafetyEnvironment system_save_safety_environment();

// The flags for a list of lower-cased program names.
GameActivity game_activity_from_process_names(std::span<const std::string> names);

// Whether the game or the store client runs now. Never fails: an unreadable process list is nothing running.
GameActivity detect_running_processes();
GameActivity detect_running_processes(const SaveSafetyEnvironment& environment);

// The path has a folder named "cloud" (any letter case, "/" or "\" separators).
bool is_cloud_save_path(const std::filesystem::path& path);

// The warnings for PATH, in their fixed order. Never fails.
std::vector<std::string> save_safety_warnings(const std::filesystem::path& path, bool game_running, bool steam_running);
std::vector<std::string> save_safety_warnings(const std::filesystem::path& path, bool game_running, bool steam_running,
                                              const SaveSafetyEnvironment& environment);

// The command body: the activity once, then the warnings for the path text taken unchanged.
SaveSafetyReport check_save_safety(std::string_view path);
SaveSafetyReport check_save_safety(std::string_view path, const SaveSafetyEnvironment& environment);

}  // namespace spokewright
