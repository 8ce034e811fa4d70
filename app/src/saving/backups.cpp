/*
 * Turns the name of a backup file back into the file it was made from, and restores that file
 * together with its companion. The name alone yields the target path and the stamp, and the same
 * stamp then leads to the companion backup. Both contents are read and validated in memory first,
 * and only then go to safe_write_files in a single call. A refusal before that call therefore
 * leaves the targets as they were.
 */
#include "saving/backups.hpp"

#include <limits>

#include <fmt/format.h>

#include "saving/database_paths.hpp"
#include "text/case.hpp"
#include "text/utf8.hpp"
#include "yrx_mrd/compression.hpp"

namespace spokewright {
namespace {

// An unsigned decimal with an optional leading "+", refusing anything else and any value above MAX.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
  // Only one plus sign is dropped: "+5" gives 5, a lone "+" is then empty and refused, and "++5"
  // fails at the second sign.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value cannot wrap. With a maximum of 4294967295 and a value
    // of 429496729, the digit 5 still fits, while for 6 the limit drops to 429496728 and the
    // number is refused. The subtraction needs a maximum of at least 9, which both callers' limits
    // satisfy.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Checks the stamp part by part: "1700.2" sets created_ms to 1700 and accepts 2 as an attempt
// number. created_ms may already be set when a later part fails, so it counts only when the result
// is true.
bool valid_stamp(std::string_view stamp, std::uint64_t& created_ms) {
  bool first = true;
  for (;;) {
    std::size_t dot = stamp.find('.');
    std::string_view part = stamp.substr(0, dot);
    auto value = parse_unsigned(
        part, first ? std::numeric_limits<std::uint64_t>::max() : std::numeric_limits<std::uint32_t>::max());
    if (!value) return false;
    if (first) created_ms = *value;
    first = false;
    if (dot == std::string_view::npos) return true;
    // After a trailing dot the remainder is empty, and the next round refuses it, so "1700." is no
    // stamp.
    stamp.remove_prefix(dot + 1);
  }
}

std::expected<std::vector<std::uint8_t>, std::string> read_whole(FileSystem& fs, const std::filesystem::path& path) {
  // A backup is a database: none larger than the editor opens.
  auto bytes = fs.read_file(path, yrx_mrd::kMaxTreeSize);
  if (!bytes)
    return std::unexpected(fmt::format("Could not read {}: {}", lossy_path_text(path), os_error_text(bytes.error())));
  return std::move(*bytes);
}

}  // namespace

// For "Tour.mrd.1700.2.bak" the marker is at 4, the stamp runs from 9 up to 15 and reads "1700.2",
// and the target is "Tour.mrd" in the same folder.
std::optional<ParsedBackupName> parse_backup_file_name(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  if (name.empty() || !is_valid_utf8(name)) return std::nullopt;
  // The markers are ASCII, so they are matched in an ASCII-folded copy: byte positions then hold in
  // the name itself, which full lower-casing would not promise for every letter.
  const std::string key = ascii_lowercase(name);
  if (key.size() < 4 || !key.ends_with(".bak")) return std::nullopt;
  // The last marker counts, so a target whose own name contains ".mrd." keeps that part. The
  // ".mrq." form is tried only when ".mrd." occurs nowhere.
  std::size_t marker = key.rfind(".mrd.");
  if (marker == std::string::npos) marker = key.rfind(".mrq.");
  if (marker == std::string::npos) return std::nullopt;
  const std::size_t stamp_begin = marker + 5;
  const std::size_t stamp_end = key.size() - 4;
  // The marker's final dot is the dot of ".bak": no stamp at all.
  if (stamp_begin > stamp_end) return std::nullopt;
  ParsedBackupName parsed;
  parsed.stamp = name.substr(stamp_begin, stamp_end - stamp_begin);
  if (!valid_stamp(parsed.stamp, parsed.created_ms)) return std::nullopt;
  // Cut from the name as given, not from the folded copy, so the target keeps its letter case.
  // Adding 4 keeps the extension and leaves out the dot after it.
  parsed.target_path = path.parent_path() / name.substr(0, marker + 4);
  return parsed;
}

// "Tour.mrd" with stamp "1700.2" gives "Tour.mrq.1700.2.bak". The stamp is reused as text, not
// rebuilt from its number, so its exact spelling has to match.
std::optional<std::filesystem::path> companion_backup_path(const std::filesystem::path& target_path,
                                                           std::string_view stamp) {
  const std::filesystem::path companion = companion_target_path(target_path);
  const std::string name = companion.filename().native();
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return std::nullopt;
  return companion.parent_path() / fmt::format("{}.{}.bak", name, stamp);
}

std::expected<RestoreBackupResult, std::string> restore_database_backup(std::string_view backup_path,
                                                                        const DatabaseValidator& validate) {
  return restore_database_backup(backup_path, validate, system_safe_write_context());
}

std::expected<RestoreBackupResult, std::string> restore_database_backup(std::string_view backup_path,
                                                                        const DatabaseValidator& validate,
                                                                        const SafeWriteContext& context) {
  // The context must carry a file system: the pointer is dereferenced without a check.
  FileSystem& fs = *context.file_system;
  const std::filesystem::path backup(backup_path);
  auto parsed = parse_backup_file_name(backup);
  if (!parsed) return std::unexpected("Choose a Spokewright .mrd backup");
  // The name parser also accepts ".mrq" targets, so this refuses a companion backup chosen as the
  // starting point.
  if (!has_database_extension(parsed->target_path)) return std::unexpected("Choose a Velmora .mrd file");

  auto bytes = read_whole(fs, backup);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto valid = validate(*bytes); !valid) {
    return std::unexpected(fmt::format("Backup validation failed for {}: {}", lossy_path_text(backup), valid.error()));
  }
  std::vector<PendingFile> pending;
  pending.push_back(PendingFile{parsed->target_path, std::move(*bytes)});

  std::optional<std::filesystem::path> companion_target;
  if (auto companion = companion_backup_path(parsed->target_path, parsed->stamp)) {
    auto status = fs.status(*companion, /*follow_links=*/true);
    // When the companion's status fails or it is not a regular file, the database is restored
    // alone. Once a regular file is found, failing to read or validate it ends the whole restore.
    if (status && status->kind == EntryKind::kRegular) {
      auto companion_bytes = read_whole(fs, *companion);
      if (!companion_bytes) return std::unexpected(companion_bytes.error());
      if (auto valid = validate(*companion_bytes); !valid) {
        return std::unexpected(
            fmt::format("Companion backup validation failed for {}: {}", lossy_path_text(*companion), valid.error()));
      }
      companion_target = companion_target_path(parsed->target_path);
      pending.push_back(PendingFile{*companion_target, std::move(*companion_bytes)});
    }
  }

  // Passing both files in one call lets a failed rename of the second put the first one back.
  auto backups = safe_write_files(pending, context);
  if (!backups) return std::unexpected(backups.error());
  RestoreBackupResult result;
  result.path = lossy_path_text(parsed->target_path);
  if (companion_target) result.companion_path = lossy_path_text(*companion_target);
  // Only targets that existed before the restore have an entry here, so the list can be empty.
  for (const auto& made : *backups) result.safety_backup_paths.push_back(lossy_path_text(made));
  return result;
}

}  // namespace spokewright
