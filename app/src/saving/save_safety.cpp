/*
 * Collects the warnings for a save target from the process list, the path's text and the file's
 * state on disk. check_save_safety turns the process names into two flags and hands them to
 * save_safety_warnings, which adds the path and file checks. The overloads without an environment
 * build the system one and forward, so both forms run the same checks.
 */
#include "saving/save_safety.hpp"

#include <array>

#include "platform/process_list.hpp"
#include "text/case.hpp"

namespace spokewright {
namespace {

// Matched as substrings with no folding, so each needle must be lower case like the names it is
// compared with.
constexpr std::array<std::string_view, 4> kGameNeedles = {"yrx.exe", "yrx-win64-shipping.exe", "velmora",
                                                          "velmoragame"};
constexpr std::string_view kSteamNeedle = "steam.exe";
// The store client's own Linux program.
constexpr std::string_view kSteamLinuxName = "steam";
// The limit is exclusive and agrees with the "two minutes" in kRecentCloudChangeWarning; change
// both together.
constexpr auto kCloudSyncWindow = std::chrono::seconds(120);

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

}  // namespace

SaveSafetyEnvironment system_save_safety_environment() {
  return SaveSafetyEnvironment{
      .process_names = [] { return running_process_names(); },
      .file_system = &system_file_system(),
      .now = [] { return std::chrono::system_clock::now(); },
  };
}

GameActivity game_activity_from_process_names(std::span<const std::string> names) {
  GameActivity activity;
  for (const std::string& name : names) {
    for (std::string_view needle : kGameNeedles) {
      if (contains(name, needle)) activity.game_running = true;
    }
    // The Linux name is compared whole, because as a substring "steam" would also match helpers
    // such as "steamwebhelper".
    if (contains(name, kSteamNeedle) || name == kSteamLinuxName) activity.steam_running = true;
  }
  return activity;
}

GameActivity detect_running_processes() { return detect_running_processes(system_save_safety_environment()); }

GameActivity detect_running_processes(const SaveSafetyEnvironment& environment) {
  // Calling an empty std::function would throw, so a missing process source answers early.
  if (!environment.process_names) return {};
  std::vector<std::string> names = environment.process_names();
  return game_activity_from_process_names(names);
}

bool is_cloud_save_path(const std::filesystem::path& path) {
  // ASCII folding on the raw bytes gives the same answer as full lower-casing of the lossy text:
  // no other character lower-cases onto "cloud" or a separator, and invalid bytes never hide ASCII.
  std::string key = path.native();
  for (char& c : key) c = c == '/' ? '\\' : ascii_lower(c);
  // Both separators belong to the needle: "/home/a/Cloud/x" matches as "\home\a\cloud\x", while a
  // folder "cloudsaves", a last component "cloud" or a relative path starting with "cloud/" does
  // not.
  return contains(key, "\\cloud\\");
}

std::vector<std::string> save_safety_warnings(const std::filesystem::path& path, bool game_running,
                                              bool steam_running) {
  return save_safety_warnings(path, game_running, steam_running, system_save_safety_environment());
}

std::vector<std::string> save_safety_warnings(const std::filesystem::path& path, bool game_running, bool steam_running,
                                              const SaveSafetyEnvironment& environment) {
  std::vector<std::string> warnings;
  const bool cloud = is_cloud_save_path(path);
  if (game_running) warnings.emplace_back(kGameRunningWarning);
  if (steam_running && cloud) warnings.emplace_back(kSteamSyncWarning);
  if (environment.file_system == nullptr) return warnings;
  FileSystem& fs = *environment.file_system;

  auto status = fs.status(path, /*follow_links=*/true);
  // Only an existing regular file is probed, so a new destination or a folder gives no busy
  // warning.
  if (status && status->kind == EntryKind::kRegular && !fs.probe_read_write(path)) {
    warnings.emplace_back(kFileBusyWarning);
  }
  if (status && cloud && environment.now) {
    auto age = environment.now() - status->modified;
    // A modification time in the future gives a negative age and no warning. The cast drops
    // fractions: 119.9 seconds counts as 119 and warns, 120 does not.
    if (age >= std::chrono::system_clock::duration::zero() &&
        std::chrono::duration_cast<std::chrono::seconds>(age) < kCloudSyncWindow) {
      warnings.emplace_back(kRecentCloudChangeWarning);
    }
  }
  return warnings;
}

SaveSafetyReport check_save_safety(std::string_view path) {
  return check_save_safety(path, system_save_safety_environment());
}

SaveSafetyReport check_save_safety(std::string_view path, const SaveSafetyEnvironment& environment) {
  GameActivity activity = detect_running_processes(environment);
  return SaveSafetyReport{
      .warnings =
          save_safety_warnings(std::filesystem::path(path), activity.game_running, activity.steam_running, environment),
      .game_running = activity.game_running,
      .steam_running = activity.steam_running,
  };
}

}  // namespace spokewright
