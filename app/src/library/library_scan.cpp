/*
 * Runs the whole library scan and holds the directory helpers its neighbours share.
 * scan_database_library finds installations and user folders, derives the roots, walks them, adds
 * the recent files and the backups beside them, and only then reads and parses files. One
 * FolderListings serves the entire call, so a folder changed during the scan keeps its first
 * listing. Sorting and cutting to the limits come before any database is parsed, which bounds the
 * expensive part.
 */
#include "library/library_scan.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "library/library_entries.hpp"
#include "library/library_installations.hpp"
#include "library/library_paths.hpp"
#include "library/library_roots.hpp"
#include "profiles/profile.hpp"
#include "saving/backups.hpp"
#include "saving/database_paths.hpp"

namespace spokewright {
namespace {

// Database files and backups found, each path once by its key; the first finder keeps it.
class Found {
 public:
  void add_candidate(const std::filesystem::path& path, const std::string& label) {
    // The label goes in with the first find: a file met under a root and again as a recent file
    // keeps the root's label.
    if (candidate_keys_.emplace(path_key(path), candidates_.size()).second) candidates_.emplace_back(path, label);
  }
  void add_backup(const std::filesystem::path& path) {
    if (backup_keys_.emplace(path_key(path), backups_.size()).second) backups_.push_back(path);
  }
  std::vector<std::pair<std::filesystem::path, std::string>>& candidates() { return candidates_; }
  std::vector<std::filesystem::path>& backups() { return backups_; }

 private:
  std::unordered_map<std::string, std::size_t> candidate_keys_;
  std::unordered_map<std::string, std::size_t> backup_keys_;
  // The vectors keep the order of discovery, which the maps do not; the stable sorts later fall
  // back on it for equal times.
  std::vector<std::pair<std::filesystem::path, std::string>> candidates_;
  std::vector<std::filesystem::path> backups_;
};

// Last-modification time for ordering; an unreadable one sorts as 1970-01-01.
std::pair<std::int64_t, std::uint32_t> modified_time_key(LibraryFileSystem& fs, const std::filesystem::path& path) {
  auto metadata = fs.metadata(path, /*follow_links=*/true);
  if (!metadata) return {0, 0};
  return {metadata->modified_seconds, metadata->modified_nanoseconds};
}

// The listing already settles regular files and directories, which saves a metadata call; a link
// or another kind is resolved by following it.
bool is_existing_file_entry(LibraryFileSystem& fs, const std::filesystem::path& path, const DirectoryEntry& entry) {
  if (entry.kind == EntryKind::kRegular) return true;
  if (entry.kind == EntryKind::kDirectory) return false;
  return is_existing_file(fs, path);
}

// The recent file itself need not exist, only its folder must be listable. Backups of other files
// in that folder are taken up too.
void add_backups_beside(const std::filesystem::path& recent, FolderListings& listings, Found& found) {
  if (!recent.has_parent_path()) return;
  const std::filesystem::path folder = recent.parent_path();
  const std::vector<DirectoryEntry>* listed = listings.list(folder);
  if (listed == nullptr) return;
  for (const DirectoryEntry& entry : *listed) {
    std::filesystem::path path = folder / entry.name;
    if (!parse_backup_file_name(path)) continue;
    if (is_existing_file_entry(listings.file_system(), path, entry)) found.add_backup(path);
  }
}

// The backups that can have an entry, newest first by the time in their names, cut to the limit before
// any of them is read: the cut needs only the names.
std::vector<std::filesystem::path> newest_database_backups(const std::vector<std::filesystem::path>& paths) {
  // Holds pointers into the caller's list, which must not change until the kept paths have been
  // copied below.
  std::vector<std::pair<std::uint64_t, const std::filesystem::path*>> dated;
  for (const std::filesystem::path& path : paths) {
    auto parsed = parse_backup_file_name(path);
    // Companion backups drop out before the cut, so they take no places from database backups.
    if (!parsed || !has_database_extension(parsed->target_path)) continue;
    dated.emplace_back(parsed->created_ms, &path);
  }
  std::stable_sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  if (dated.size() > kMaxBackupFiles) dated.resize(kMaxBackupFiles);
  std::vector<std::filesystem::path> kept;
  kept.reserve(dated.size());
  for (const auto& item : dated) kept.push_back(*item.second);
  return kept;
}

}  // namespace

const std::vector<DirectoryEntry>* FolderListings::list(const std::filesystem::path& folder) {
  // The key is the exact path text, not path_key, because folders that differ only in letter case
  // can be different ones on disk.
  auto [it, inserted] = cache_.try_emplace(folder.native());
  if (inserted) {
    auto listed = file_system_.list_directory(folder);
    // A failed listing leaves the optional empty but the key in place, so the folder is not tried
    // again in this scan.
    if (listed) it->second = std::move(*listed);
  }
  // The pointer stays valid while other folders are added, since std::unordered_map does not move
  // its elements when it grows.
  return it->second ? &*it->second : nullptr;
}

bool is_existing_file(LibraryFileSystem& file_system, const std::filesystem::path& path) {
  auto metadata = file_system.metadata(path, /*follow_links=*/true);
  return metadata && metadata->kind == EntryKind::kRegular;
}

bool is_existing_directory(LibraryFileSystem& file_system, const std::filesystem::path& path) {
  auto metadata = file_system.metadata(path, /*follow_links=*/true);
  return metadata && metadata->kind == EntryKind::kDirectory;
}

std::optional<ProfileInfo> detect_profile_info(const yrx_mrd::MrdDatabase& database) {
  const GameProfile* profile = detect_profile(database);
  if (profile == nullptr) return std::nullopt;
  // Copies the texts, so the result does not depend on the profile it was taken from.
  return ProfileInfo{std::string(profile->id), std::string(profile->name), std::string(profile->version)};
}

LibraryScanDeps system_library_scan_deps(DatabaseReader read_database, ProfileDetector detect_profile) {
  return LibraryScanDeps{
      .environment = system_environment_lookup(),
      .file_system = &system_library_file_system(),
      .safety = system_save_safety_environment(),
      .read_database = std::move(read_database),
      .detect_profile = std::move(detect_profile),
  };
}

// Walks depth first with its own stack instead of recursion, so the call stack does not grow with
// the nesting. Files of a folder are recorded in listing order, while its subfolders wait and the
// last one pushed is visited next.
RootWalk walk_library_root(const std::filesystem::path& root, FolderListings& listings) {
  RootWalk walk;
  std::vector<std::pair<std::filesystem::path, std::size_t>> stack;
  stack.emplace_back(root, 0);
  while (!stack.empty()) {
    // Moved out before pop_back, which destroys the element.
    auto [folder, depth] = std::move(stack.back());
    stack.pop_back();
    const std::vector<DirectoryEntry>* listed = listings.list(folder);
    // A folder that cannot be listed is passed over and the walk goes on with the rest.
    if (listed == nullptr) continue;
    for (const DirectoryEntry& entry : *listed) {
      // Links and mount points below the root are not entered, so a link back to a parent cannot
      // cause a loop. The root itself may be a link, because the caller checks it with links
      // followed.
      if (entry.kind == EntryKind::kSymlink || entry.mount_point) continue;
      std::filesystem::path path = folder / entry.name;
      if (entry.kind == EntryKind::kDirectory) {
        // The root has depth 0. Folders at depth kWalkMaxDepth are still listed, but their
        // subfolders are not.
        if (depth < kWalkMaxDepth) stack.emplace_back(std::move(path), depth + 1);
      } else if (has_database_extension(path)) {
        if (walk.databases.size() < kMaxDatabaseFiles) walk.databases.push_back(std::move(path));
      } else if (parse_backup_file_name(path)) {
        if (walk.backups.size() < kMaxBackupFiles) walk.backups.push_back(std::move(path));
      }
      // Reaching either limit ends the walk of this root at once, so stopped means that a limit
      // was reached, even if nothing further was left to find.
      if (walk.databases.size() >= kMaxDatabaseFiles || walk.backups.size() >= kMaxBackupFiles) {
        walk.stopped = true;
        return walk;
      }
    }
  }
  return walk;
}

LibraryScanResult scan_database_library(const LibraryScanRequest& request, const LibraryScanDeps& deps) {
  LibraryFileSystem& fs = *deps.file_system;
  FolderListings listings(fs);
  LibraryScanResult result;

  const std::vector<std::filesystem::path> libraries = store_client_libraries(deps);
  // Must come before the roots, which use the availability determined here.
  result.installations = find_game_installations(request.configured_installations, libraries, fs);
  const std::vector<UserFolders> users = library_user_folders(deps, libraries, listings);
  const std::vector<ScanRoot> roots = build_library_roots(result.installations, request.roots, users, fs);

  Found found;
  for (const ScanRoot& root : roots) {
    // A missing root is reported as well, as unavailable with zero files.
    LibraryRoot reported{lossy_path_text(root.path), root.label, false, 0};
    if (is_existing_directory(fs, root.path)) {
      reported.available = true;
      RootWalk walk = walk_library_root(root.path, listings);
      if (walk.stopped) result.truncated = true;
      for (const auto& path : walk.databases) found.add_candidate(path, root.label);
      for (const auto& path : walk.backups) found.add_backup(path);
      // Counts this root's own finds, before repeats are removed: with the roots "/a" and "/a/b",
      // a file "/a/b/x.mrd" counts in both but gives one entry.
      reported.discovered_files = walk.databases.size();
    }
    result.roots.push_back(std::move(reported));
  }

  for (const std::string& text : request.recent_paths) {
    const std::filesystem::path recent(text);
    if (is_existing_file(fs, recent) && has_database_extension(recent)) {
      found.add_candidate(recent, std::string(kRecentFileLabel));
    }
    // Runs even when the recent file is gone, so the backups of a deleted database can still be
    // found.
    add_backups_beside(recent, listings, found);
  }

  EditedKeys edited_keys;
  for (const std::string& text : request.edited_paths) edited_keys.insert(path_key(std::filesystem::path(text)));

  // Taken once before the entries are built, so the warnings of all entries rest on the same state
  // of the processes.
  result.activity = detect_running_processes(deps.safety);

  auto& candidates = found.candidates();
  std::vector<std::pair<std::pair<std::int64_t, std::uint32_t>, std::size_t>> order;
  order.reserve(candidates.size());
  // Each time is read once and stored beside its index, so the sort makes no file system calls and
  // its keys cannot change midway.
  for (std::size_t i = 0; i < candidates.size(); ++i) order.emplace_back(modified_time_key(fs, candidates[i].first), i);
  // Newest first: times 300, 100, 300 at the indices 0, 1, 2 give the order 0, 2, 1.
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  // The limit in the walk holds per root, so several roots and the recent files can exceed it
  // together. This cut keeps the newest files.
  if (order.size() > kMaxDatabaseFiles) {
    order.resize(kMaxDatabaseFiles);
    result.truncated = true;
  }
  for (const auto& [time, index] : order) {
    // The index is valid because nothing is added to the candidates after the sort.
    const auto& [path, label] = candidates[index];
    result.entries.push_back(build_library_entry(path, label, edited_keys, result.activity, deps, listings));
  }

  for (const std::filesystem::path& path : newest_database_backups(found.backups())) {
    // A backup without an entry is skipped without an error; the order stays newest first.
    if (auto entry = build_backup_entry(path, deps)) result.backups.push_back(std::move(*entry));
  }
  return result;
}

}  // namespace spokewright
