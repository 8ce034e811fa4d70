#include "saving/safe_write.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include <fmt/format.h>

#include "platform/process_list.hpp"
#include "saving/database_paths.hpp"
#include "text/number.hpp"
#include "text/utf8.hpp"

namespace spokewright {
namespace {

constexpr unsigned kNameAttempts = 100;

// One program-wide lock: two saves of the same folder must not pick the same temporary or backup
// name, and a restore must not interleave with a save of the same file.
std::mutex& safe_write_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string error_at(std::string_view format_text, const std::filesystem::path& path, const OsError& error) {
  return fmt::format(fmt::runtime(format_text), lossy_path_text(path), os_error_text(error));
}

// The last component of a target, or the refusal. A bare name has the empty parent, which stands
// for the current folder; only a root or an empty path has none.
std::expected<std::string, std::string> target_name(const std::filesystem::path& target) {
  if (target.empty() || target.relative_path().empty()) {
    return std::unexpected("The destination has no parent directory");
  }
  const std::filesystem::path name = target.filename();
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name.native())) {
    return std::unexpected("Invalid destination name");
  }
  return name.native();
}

// The process id in NAME when it is a temporary file of the pattern PREFIX + pid "." n ".tmp", PREFIX being
// "." N "." for a target named N, n from 0 to 99; none otherwise.
std::optional<std::uint64_t> temp_file_process(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || !name.ends_with(".tmp")) return std::nullopt;
  std::string_view rest = name.substr(prefix.size(), name.size() - prefix.size() - 4);
  const std::size_t dot = rest.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const auto pid = parse_canonical_integer(rest.substr(0, dot));
  const auto attempt = parse_canonical_integer(rest.substr(dot + 1));
  if (!pid || *pid < 0 || !attempt || *attempt < 0 || *attempt >= kNameAttempts) return std::nullopt;
  return static_cast<std::uint64_t>(*pid);
}

class SafeWrite {
 public:
  SafeWrite(std::span<const PendingFile> files, const SafeWriteContext& context)
      : files_(files), fs_(*context.file_system), context_(context) {}

  std::expected<std::vector<std::filesystem::path>, std::string> run() {
    remove_stale_temps();
    if (auto staged = stage(); !staged) return std::unexpected(staged.error());
    if (auto kept = keep_old_content(); !kept) {
      undo_backups();
      remove_temps(0);
      sync_folders();
      return std::unexpected(kept.error());
    }
    for (std::size_t i = 0; i < staged_.size(); ++i) {
      if (auto moved = fs_.rename_replace(staged_[i].temp_path, staged_[i].path); !moved) {
        undo_replacements(i);
        remove_temps(i);
        sync_folders();
        return std::unexpected(error_at("Could not save {}: {}", staged_[i].path, moved.error()));
      }
    }
    sync_folders();
    std::vector<std::filesystem::path> backups;
    for (const StagedFile& file : staged_) {
      if (file.backup_path) backups.push_back(*file.backup_path);
    }
    return backups;
  }

 private:
  // A crash between staging and the last rename leaves a temporary file, a whole copy, behind. Those
  // of these targets' names whose process has ended go; this process's own and those of running
  // processes stay, as does anything else in the folder. Failures are ignored: nothing depends on it.
  void remove_stale_temps() {
    if (!context_.process_running) return;
    std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> folders;  // folder, name prefixes
    for (const PendingFile& file : files_) {
      auto name = target_name(file.path);
      if (!name) continue;
      std::filesystem::path folder = file.path.parent_path();
      auto it = std::find_if(folders.begin(), folders.end(), [&](const auto& f) { return f.first == folder; });
      if (it == folders.end()) it = folders.insert(folders.end(), {std::move(folder), {}});
      it->second.push_back("." + *name + ".");
    }
    for (const auto& [folder, prefixes] : folders) {
      auto names = fs_.list_names(folder);
      if (!names) continue;
      for (const std::string& entry : *names) {
        for (const std::string& prefix : prefixes) {
          auto pid = temp_file_process(entry, prefix);
          if (!pid || *pid == context_.process_id || context_.process_running(*pid)) continue;
          fs_.remove_file(folder / entry);
          break;
        }
      }
    }
  }

  // Phase 1: every new content complete and on the disk before any target is touched.
  std::expected<void, std::string> stage() {
    for (const PendingFile& file : files_) {
      auto staged = stage_one(file);
      if (!staged) {
        remove_temps(0);
        return std::unexpected(staged.error());
      }
      staged_.push_back(StagedFile{file.path, std::move(*staged), std::nullopt});
    }
    return {};
  }

  std::expected<std::filesystem::path, std::string> stage_one(const PendingFile& file) {
    auto name = target_name(file.path);
    if (!name) return std::unexpected(name.error());
    const std::filesystem::path folder = file.path.parent_path();
    for (unsigned n = 0; n < kNameAttempts; ++n) {
      std::filesystem::path temp = folder / fmt::format(".{}.{}.{}.tmp", *name, context_.process_id, n);
      auto written = fs_.write_new_file(temp, file.bytes);
      if (written) return temp;
      if (written.error().created) fs_.remove_file(temp);
      if (written.error().error.code == EEXIST && !written.error().created) continue;
      return std::unexpected(error_at("Could not prepare {}: {}", file.path, written.error().error));
    }
    return std::unexpected(fmt::format("Could not create a temporary file for {}", lossy_path_text(file.path)));
  }

  // Phase 2: each existing target gets a backup name that nothing else holds: a second name of the
  // old file, so the target's own name keeps it until the new file replaces it in one rename.
  std::expected<void, std::string> keep_old_content() {
    for (StagedFile& file : staged_) {
      auto status = fs_.status(file.path, /*follow_links=*/false);
      if (!status) {
        if (is_not_found(status.error())) continue;
        return std::unexpected(error_at("Could not back up {}: {}", file.path, status.error()));
      }
      // Moving a folder aside would answer success for a save that wrote no database over it.
      if (status->kind == EntryKind::kDirectory) {
        return std::unexpected(error_at("Could not back up {}: {}", file.path, OsError{EISDIR}));
      }
      auto name = target_name(file.path);
      if (!name) return std::unexpected(name.error());
      const auto since_epoch = context_.now().time_since_epoch();
      if (since_epoch < std::chrono::system_clock::duration::zero()) {
        return std::unexpected("System clock is before 1970");
      }
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
      const std::filesystem::path folder = file.path.parent_path();
      bool placed = false;
      for (unsigned k = 0; k < kNameAttempts && !placed; ++k) {
        std::filesystem::path candidate =
            folder / (k == 0 ? fmt::format("{}.{}.bak", *name, ms) : fmt::format("{}.{}.{}.bak", *name, ms, k));
        auto kept = keep_as_backup(file, candidate);
        if (kept) {
          file.backup_path = std::move(candidate);
          placed = true;
        } else if (kept.error().code != EEXIST) {
          return std::unexpected(error_at("Could not back up {}: {}", file.path, kept.error()));
        }
      }
      if (!placed) {
        return std::unexpected(fmt::format("Could not choose a backup name for {}.", lossy_path_text(file.path)));
      }
    }
    return {};
  }

  // A hard link under the backup name; where the file system has none (EPERM, EOPNOTSUPP, ...), the
  // no-replace rename of the target to that name, as before links were used. EEXIST passes through.
  std::expected<void, OsError> keep_as_backup(StagedFile& file, const std::filesystem::path& backup) {
    auto kept = link_or_move_no_replace(fs_, file.path, backup, links_work_);
    if (!kept) return std::unexpected(kept.error());
    file.backup_is_link = *kept == SecondName::kLinked;
    links_work_ = file.backup_is_link;
    return {};
  }

  // Errors of the undo steps are ignored: each one that fails still leaves the old content on disk,
  // under the target's name or as its backup.
  void undo_backups() {
    for (auto it = staged_.rbegin(); it != staged_.rend(); ++it) {
      if (!it->backup_path) continue;
      if (it->backup_is_link) {
        fs_.remove_file(*it->backup_path);  // the target still holds the old file
      } else {
        fs_.rename_replace(*it->backup_path, it->path);
      }
    }
  }

  // Files before FAILED already hold their new content: the backup goes back over it (atomically, so
  // the target never vanishes) or, for a target that did not exist, the new file is removed. From FAILED
  // on, a linked target still holds its old file and loses only the extra name (renaming one name of a
  // file over another of the same file would leave both); a moved one is renamed back.
  void undo_replacements(std::size_t failed) {
    for (std::size_t j = staged_.size(); j-- > 0;) {
      const StagedFile& file = staged_[j];
      if (file.backup_path) {
        if (file.backup_is_link && j >= failed) {
          fs_.remove_file(*file.backup_path);
        } else {
          fs_.rename_replace(*file.backup_path, file.path);
        }
      } else if (j < failed) {
        fs_.remove_file(file.path);
      }
    }
  }

  void remove_temps(std::size_t from) {
    for (std::size_t i = from; i < staged_.size(); ++i) fs_.remove_file(staged_[i].temp_path);
  }

  void sync_folders() {
    std::vector<std::filesystem::path> done;
    for (const StagedFile& file : staged_) {
      std::filesystem::path folder = file.path.parent_path();
      bool seen = false;
      for (const auto& d : done) seen = seen || d == folder;
      if (seen) continue;
      fs_.sync_directory(folder);
      done.push_back(std::move(folder));
    }
  }

  std::span<const PendingFile> files_;
  FileSystem& fs_;
  const SafeWriteContext& context_;
  std::vector<StagedFile> staged_;
  bool links_work_ = true;  // false once the file system refused a hard link in this call
};

}  // namespace

SafeWriteContext system_safe_write_context() {
  return SafeWriteContext{
      .file_system = &system_file_system(),
      .now = [] { return std::chrono::system_clock::now(); },
      .process_id = static_cast<std::uint64_t>(::getpid()),
      .process_running = [](std::uint64_t pid) { return is_process_running(pid); },
  };
}

std::expected<std::vector<std::filesystem::path>, std::string> safe_write_files(std::span<const PendingFile> files) {
  return safe_write_files(files, system_safe_write_context());
}

std::expected<std::vector<std::filesystem::path>, std::string> safe_write_files(std::span<const PendingFile> files,
                                                                                const SafeWriteContext& context) {
  std::lock_guard lock(safe_write_mutex());
  return SafeWrite(files, context).run();
}

std::expected<std::filesystem::path, std::string> check_save_destination(std::string_view path_text,
                                                                         FileSystem& file_system) {
  std::filesystem::path destination(path_text);
  if (!has_database_extension(destination)) return std::unexpected("Choose a Velmora .mrd file");
  if (!destination.is_absolute()) return std::unexpected("Choose an absolute destination path");
  if (!destination.has_parent_path() || !destination.has_filename()) {
    return std::unexpected("The destination has no parent directory");
  }
  const std::filesystem::path parent = destination.parent_path();
  auto status = file_system.status(parent, /*follow_links=*/true);
  if (!status || status->kind != EntryKind::kDirectory) {
    return std::unexpected(fmt::format("Destination directory does not exist: {}", lossy_path_text(parent)));
  }
  return destination;
}

std::string health_gate_message(std::uint64_t new_error_count, std::uint64_t error_count) {
  return fmt::format("Health check blocked saving: {} new error{} and {} total error{}", new_error_count,
                     new_error_count == 1 ? "" : "s", error_count, error_count == 1 ? "" : "s");
}

std::expected<SaveDatabaseResult, std::string> write_database_files(const std::filesystem::path& destination,
                                                                    const DatabaseSerializer& serialize,
                                                                    const std::vector<std::uint8_t>* companion_bytes,
                                                                    const SafeWriteContext& context) {
  auto bytes = serialize();
  if (!bytes) return std::unexpected(fmt::format("Could not serialize the database: {}", bytes.error()));
  std::vector<PendingFile> pending;
  pending.push_back(PendingFile{destination, std::move(*bytes)});
  std::optional<std::filesystem::path> companion;
  if (companion_bytes != nullptr) {
    companion = companion_target_path(destination);
    pending.push_back(PendingFile{*companion, *companion_bytes});
  }
  auto backups = safe_write_files(pending, context);
  if (!backups) return std::unexpected(backups.error());
  SaveDatabaseResult result;
  result.path = lossy_path_text(destination);
  if (companion) result.companion_path = lossy_path_text(*companion);
  for (const auto& backup : *backups) result.backup_paths.push_back(lossy_path_text(backup));
  return result;
}

}  // namespace spokewright
