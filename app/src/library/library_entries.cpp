/*
 * Turns one path into the record the library shows, either for a database file or for a backup.
 * Both builders collect what the file system and the path text tell first, then read and parse the
 * whole file through read_and_parse, which turns a failed read, a failed parse or a lack of memory
 * into error text inside the outcome. A damaged file therefore still gets its entry, marked as not
 * valid. The edition comes from the recognised profile or, without one, from a folder name in the
 * path. The folder listings belong to the caller and are shared between entries.
 */
#include "library/library_entries.hpp"

#include <cerrno>
#include <new>

#include <fmt/format.h>

#include "library/library_paths.hpp"
#include "saving/backups.hpp"
#include "saving/database_paths.hpp"
#include "text/case.hpp"
#include "text/utf8.hpp"
#include "yrx_mrd/compression.hpp"

namespace spokewright {
namespace {

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

// What reading and parsing a file tells its entry.
struct ParseOutcome {
  // Stays false until the reader has returned a database; each earlier return sets the error text
  // instead.
  bool valid = false;
  std::optional<std::string> error;
  std::optional<ProfileInfo> profile;
  std::uint64_t table_count = 0;
  std::uint64_t row_count = 0;
};

// Holds the whole file in memory while parsing, so an allocation can fail at any step; the
// exception leaves this function and read_and_parse turns it into an outcome.
ParseOutcome read_and_parse_unguarded(const std::filesystem::path& path, const LibraryScanDeps& deps) {
  ParseOutcome outcome;
  auto bytes = deps.file_system->read_file(path, yrx_mrd::kMaxTreeSize);
  if (!bytes) {
    const int code = bytes.error().code;
    // The shift turns the byte limit into whole GiB for the message: 2147483648 >> 30 gives 2.
    if (code == EFBIG) {
      outcome.error =
          fmt::format("The file is too large: the editor opens files of up to {} GiB", yrx_mrd::kMaxTreeSize >> 30);
    } else if (code == EISDIR || code == EINVAL) {
      outcome.error = "The file is not a regular file";  // a pipe or device under a database name
    } else {
      outcome.error = os_error_text(bytes.error());
    }
    return outcome;
  }
  // Calling an empty std::function throws std::bad_function_call, which the guard in
  // read_and_parse does not catch, so the empty case has to be answered here.
  if (!deps.read_database) {
    outcome.error = "No database reader";
    return outcome;
  }
  auto database = deps.read_database(*bytes);
  if (!database) {
    outcome.error = std::move(database.error());
    return outcome;
  }
  outcome.valid = true;
  outcome.table_count = database->tables.size();
  for (const yrx_mrd::MrdTable& table : database->tables) outcome.row_count += table.row_count;
  // Detection cannot make a file invalid: without a detector, or with an unknown edition, the
  // profile stays empty and the counts still hold.
  if (deps.detect_profile) outcome.profile = deps.detect_profile(*database);
  return outcome;
}

// One file that cannot be held in memory makes its own entry invalid, never the whole scan.
ParseOutcome read_and_parse(const std::filesystem::path& path, const LibraryScanDeps& deps) {
  try {
    return read_and_parse_unguarded(path, deps);
  } catch (const std::bad_alloc&) {
    ParseOutcome outcome;
    outcome.error = "Not enough memory to read the file";
    return outcome;
  }
}

}  // namespace

std::string library_entry_kind(const std::filesystem::path& path, std::string_view file_name,
                               std::string_view source_label, const EditedKeys& edited_keys) {
  const std::string lower_name = unicode_lower(file_name);
  const std::string lower_path = unicode_lower(lossy_path_text(path));
  // The keys in the set must come from path_key as well, or no path would match. This rule stands
  // first, so a file known to be edited keeps that kind even inside an installation's database
  // folder.
  if (!edited_keys.empty() && edited_keys.contains(path_key(path))) return "Edited copy";
  if (contains(lower_name, "_edited") || contains(lower_name, "-edited")) return "Edited copy";
  // The separators on both sides demand a whole folder name: "/saves/edited/a.mrd" matches,
  // "/saves/unedited/a.mrd" does not.
  if (contains(lower_path, "\\edited\\") || contains(lower_path, "/edited/")) return "Edited copy";
  if (is_cloud_save_path(path)) return "Career save";
  // The label is compared in its exact letter case; build_library_roots writes "installation" in
  // lower case for the folders of an installation.
  if (contains(source_label, "installation")) return "Original database";
  // This looks at the whole path, file name included, so "/x/MyDatabase.mrd" is an original
  // database too.
  if (contains(lower_path, "database")) return "Original database";
  if (contains(lower_path, "\\mod\\") || contains(lower_path, "/mod/")) return "Original database";
  return "MRD file";
}

std::uint64_t count_database_backups(const std::filesystem::path& path, FolderListings& listings) {
  if (!path.has_parent_path()) return 0;
  auto name = last_component(path);
  if (!name || !is_valid_utf8(name->native())) return 0;
  // The dot ends the name: for "Career.mrd" the file "Career.mrd.1.bak" counts and
  // "Career.mrd2.1.bak" does not.
  const std::string prefix = name->native() + ".";
  const std::vector<DirectoryEntry>* listed = listings.list(path.parent_path());
  if (listed == nullptr) return 0;
  std::uint64_t count = 0;
  for (const DirectoryEntry& entry : *listed) {
    if (entry.name.starts_with(prefix) && entry.name.ends_with(".bak") && is_valid_utf8(entry.name)) ++count;
  }
  return count;
}

LibraryEntry build_library_entry(const std::filesystem::path& path, std::string_view source_label,
                                 const EditedKeys& edited_keys, const GameActivity& activity,
                                 const LibraryScanDeps& deps, FolderListings& listings) {
  LibraryFileSystem& fs = *deps.file_system;
  LibraryEntry entry;
  entry.path = lossy_path_text(path);
  entry.file_name = library_file_name(path);
  entry.source_label = std::string(source_label);
  // When the metadata cannot be read, size and time keep the values a new record starts with, and
  // the entry is built all the same.
  if (auto metadata = fs.metadata(path, /*follow_links=*/true)) {
    entry.size = metadata->size;
    entry.modified_ms = modified_milliseconds(*metadata);
  }
  entry.companion_present = is_existing_file(fs, companion_target_path(path));
  // Goes through the shared listings, so many databases in one folder cost a single directory
  // read.
  entry.backup_count = count_database_backups(path, listings);
  entry.kind = library_entry_kind(path, entry.file_name, source_label, edited_keys);
  entry.warnings = save_safety_warnings(path, activity.game_running, activity.steam_running, deps.safety);

  ParseOutcome outcome = read_and_parse(path, deps);
  entry.valid = outcome.valid;
  entry.error = std::move(outcome.error);
  if (outcome.valid) {
    entry.table_count = outcome.table_count;
    entry.row_count = outcome.row_count;
  }
  if (outcome.profile) {
    entry.profile_id = outcome.profile->id;
    entry.profile_name = outcome.profile->name;
    entry.yrx_version = outcome.profile->version;
  } else {
    // Also serves files that failed to parse: "/x/Velmora 2026/Mod/a.mrd" is shown as "YRX 2026"
    // while profile id and name stay unset.
    entry.yrx_version = edition_label_from_path(path);
  }
  return entry;
}

std::optional<BackupEntry> build_backup_entry(const std::filesystem::path& backup_path, const LibraryScanDeps& deps) {
  // The name alone decides whether there is an entry; after these two tests a failure only shows
  // up in the entry's fields.
  auto parsed = parse_backup_file_name(backup_path);
  if (!parsed) return std::nullopt;
  // Backups of companion files are never listed on their own.
  if (!has_database_extension(parsed->target_path) || !is_valid_utf8(parsed->target_path.extension().native())) {
    return std::nullopt;
  }
  LibraryFileSystem& fs = *deps.file_system;
  BackupEntry entry;
  // The target's key joined with the time stamp tells several backups of one database apart, and
  // it does not change with the letter case of the path.
  entry.id = path_key(parsed->target_path) + "::" + parsed->stamp;
  entry.target_path = lossy_path_text(parsed->target_path);
  entry.backup_path = lossy_path_text(backup_path);
  // A companion's backup belongs to this one only when it carries the same stamp; it is reported
  // only if it exists as a regular file.
  if (auto companion = companion_backup_path(parsed->target_path, parsed->stamp)) {
    if (is_existing_file(fs, *companion)) entry.companion_backup_path = lossy_path_text(*companion);
  }
  entry.file_name = library_file_name(parsed->target_path);
  entry.created_ms = parsed->created_ms;
  if (auto metadata = fs.metadata(backup_path, /*follow_links=*/true)) entry.size = metadata->size;

  // Parses the backup itself, not the database it was taken from, so the result tells whether this
  // copy can be read.
  ParseOutcome outcome = read_and_parse(backup_path, deps);
  entry.valid = outcome.valid;
  entry.error = std::move(outcome.error);
  if (outcome.profile) {
    entry.profile_name = outcome.profile->name;
    entry.yrx_version = outcome.profile->version;
  } else {
    entry.yrx_version = edition_label_from_path(parsed->target_path);
  }
  return entry;
}

}  // namespace spokewright
