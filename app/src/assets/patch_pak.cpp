/*
 * Builds a patch PAK's name, writes the archive under a temporary name, reads it back to compare
 * pixels, and moves it onto its final name. The intended order is write_patch_pak,
 * verify_patch_pak, install_replacing, with the same process id for the temporary and the backup
 * name. Both of those names lie in the target's own folder, so the moves are plain renames. What a
 * killed run leaves there carries its process id, by which clear_stale_install_names recognizes it
 * later and deletes it or puts the old file back.
 */
#include "assets/patch_pak.hpp"

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "assets/asset_paths.hpp"
#include "assets/cooked_texture.hpp"
#include "assets/pak_error_text.hpp"
#include "assets/texture_decode.hpp"
#include "pak/pak.hpp"
#include "saving/database_paths.hpp"
#include "text/case.hpp"
#include "text/fnv1a.hpp"
#include "text/number.hpp"
#include "text/utf8_decode.hpp"

namespace spokewright {
namespace {

// Only the last component changes, so the result stays in the target's folder. The process id
// keeps two running processes from choosing the same name.
std::optional<std::filesystem::path> with_extension(const std::filesystem::path& target, std::string_view prefix,
                                                    std::uint64_t process_id) {
  auto replaced =
      replace_path_extension(target.native(), fmt::format("{}{}", prefix, process_id), PathSeparators::kHost);
  if (!replaced) return std::nullopt;
  return std::filesystem::path(std::move(*replaced));
}

}  // namespace

// Takes a whole code point, so a letter such as "é" becomes one "_" and not one for each of its
// UTF-8 bytes.
char sanitize_mod_name(char32_t character) {
  const bool keep = (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z') ||
                    (character >= '0' && character <= '9') || character == '-';
  return keep ? static_cast<char>(character) : '_';
}

// Each step adds exactly one ASCII character, so the slug's size is also the count of characters
// read: "Réd 1" gives "R_d_1". Different texts can share a slug ("a b" and "a_b"); patch_pak_path
// adds the path hash to tell them apart.
std::string name_slug(std::string_view text) {
  std::string slug;
  for (std::size_t at = 0; at < text.size() && slug.size() < kSlugLength;) {
    const detail::Utf8Step step = detail::decode_utf8_at(text, at);
    slug += step.valid ? sanitize_mod_name(step.code_point) : '_';
    at += step.length;
  }
  // Reached only for an empty text, since any character leaves at least a "_".
  if (slug.empty()) slug = "asset";
  return slug;
}

// Paths that differ only in the case of A-Z hash alike and so get the same patch name. The zero
// padding keeps the length at 16 for small hashes too.
std::string patch_path_hash(std::string_view virtual_path) {
  return fmt::format("{:016x}", fnv1a64(ascii_lowercase(virtual_path)));
}

// The name has a bounded length: 23 for the prefix, at most 80 for each slug, 2 hyphens, 16 for
// the hash and 6 for the suffix make 207 bytes. The backup name with a 20-digit process id reaches
// 233, still under the usual limit of 255; keep this in mind before raising kSlugLength.
std::expected<std::filesystem::path, std::string> patch_pak_path(std::span<const IndexedPak> paks,
                                                                 std::size_t pak_index, const UnrealAsset& asset) {
  if (pak_index >= paks.size()) return std::unexpected(std::string(kGamePakDirectoryUnavailable));
  const std::filesystem::path& source = paks[pak_index].path;
  if (!last_path_component(source.native(), PathSeparators::kHost) || !source.has_parent_path())
    return std::unexpected(std::string(kGamePakDirectoryUnavailable));
  return source.parent_path() / fmt::format("{}{}-{}-{}{}", kPatchPakPrefix, name_slug(asset.category),
                                            name_slug(asset.asset_key), patch_path_hash(asset.virtual_path),
                                            kPatchPakSuffix);
}

std::optional<std::filesystem::path> temporary_path_for(const std::filesystem::path& target, std::uint64_t process_id) {
  return with_extension(target, "tmp-", process_id);
}

std::optional<std::filesystem::path> backup_path_for(const std::filesystem::path& target, std::uint64_t process_id) {
  return with_extension(target, "previous-", process_id);
}

// A comparison of the path texts only: links and ".." are not resolved, so FOLDER has to be
// spelled as in TARGET.
bool is_patch_pak_target(const std::filesystem::path& target, const std::filesystem::path& folder) {
  const std::string name = target.filename().native();
  // An empty folder is refused because the parent of a bare file name is empty too and would match
  // it.
  return !folder.empty() && target.parent_path() == folder &&
         name.size() >= kPatchPakPrefix.size() + kPatchPakSuffix.size() && name.starts_with(kPatchPakPrefix) &&
         name.ends_with(kPatchPakSuffix);
}

// Requires this exact process id, so another process's temporary file for the same target does not
// match.
bool is_temporary_of(const std::filesystem::path& temporary, const std::filesystem::path& target,
                     std::uint64_t process_id) {
  const auto expected = temporary_path_for(target, process_id);
  return expected && *expected == temporary && temporary.parent_path() == target.parent_path();
}

pak::PakResult<std::unique_ptr<pak::PakSink>> create_patch_file_sink(const std::filesystem::path& path) {
  auto sink = pak::FileSink::create_new(path);  // the caller cleared the name: whatever is there now was planted
  if (!sink) return std::unexpected(std::move(sink.error()));
  return std::make_unique<pak::FileSink>(std::move(*sink));
}

std::expected<void, std::string> write_patch_pak(const std::filesystem::path& temporary_path,
                                                 const PatchPakFormat& format, const IndexedAsset& asset,
                                                 const PatchPakFiles& files, const PatchSinkFactory& create_sink) {
  auto sink = create_sink(temporary_path);
  if (!sink)
    return std::unexpected(
        fmt::format("Could not create {}: {}", lossy_path_text(temporary_path), system_error_text(sink.error())));
  // The writer works on the sink created above, which therefore has to outlive it.
  pak::PakArchiveWriter writer(pak::new_pak_archive(format.version, format.mount_point, format.path_hash_seed), **sink,
                               {});
  const auto add = [&](const std::string& path,
                       std::span<const std::uint8_t> bytes) -> std::expected<void, std::string> {
    if (auto added = pak::add_pak_file(writer, path, bytes); !added)
      return std::unexpected(fmt::format("Could not add {} to patch PAK: {}", path, added.error().text()));
    return {};
  };
  if (auto added = add(asset.asset_path, files.uasset); !added) return added;
  if (auto added = add(asset.uexp_path, files.uexp); !added) return added;
  // Without the bytes the bulk entry is skipped silently, but verify_patch_pak asks for it
  // whenever the asset has a bulk path, so a caller has to supply both or neither.
  if (asset.bulk_path && files.ubulk)
    if (auto added = add(*asset.bulk_path, *files.ubulk); !added) return added;
  // Finishing consumes the writer, so nothing can be added afterwards. The flush follows because
  // only then is the whole archive in the sink.
  if (auto finished = pak::finish_pak_archive(std::move(writer)); !finished)
    return std::unexpected(fmt::format("Could not finish patch PAK: {}", finished.error().text()));
  if (auto flushed = (*sink)->flush(); !flushed)
    return std::unexpected(
        fmt::format("Could not flush {}: {}", lossy_path_text(temporary_path), system_error_text(flushed.error())));
  return {};  // the sink closes the file as it goes
}

std::expected<void, std::string> verify_patch_pak(const std::filesystem::path& temporary_path,
                                                  const IndexedAsset& asset, std::span<const std::uint8_t> rgba) {
  auto stream = pak::FileStream::open(temporary_path);
  if (!stream)
    return std::unexpected(
        fmt::format("Could not verify {}: {}", lossy_path_text(temporary_path), system_error_text(stream.error())));
  auto archive = pak::open_pak_archive(*stream);
  if (!archive) return std::unexpected(fmt::format("Generated patch PAK is invalid: {}", archive.error().text()));
  auto uexp = pak::read_pak_file(*archive, *stream, asset.uexp_path);
  if (!uexp)
    return std::unexpected(fmt::format("Generated patch is missing {}: {}", asset.uexp_path, uexp.error().text()));
  // Stays empty for an asset without a bulk path; the texture is then looked for with the .uexp
  // alone.
  std::optional<std::vector<std::uint8_t>> ubulk;
  if (asset.bulk_path) {
    auto bulk = pak::read_pak_file(*archive, *stream, *asset.bulk_path);
    if (!bulk) return std::unexpected(fmt::format("Generated patch has invalid bulk data: {}", bulk.error().text()));
    ubulk = std::move(*bulk);
  }
  auto texture = find_cooked_texture(*uexp, bulk_view(ubulk));
  if (!texture) return std::unexpected(std::move(texture.error()));
  *uexp = {};
  ubulk.reset();
  auto decoded = decode_to_rgba(*texture);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  // The sizes are compared first: std::equal takes its length from the decoded pixels and would
  // read past the end of a shorter RGBA.
  if (decoded->size() != rgba.size() || !std::equal(decoded->begin(), decoded->end(), rgba.begin()))
    return std::unexpected(std::string("Generated patch did not preserve the replacement PNG pixels"));
  return {};
}

// SOURCE should lie on the same file system as TARGET, as a temporary_path_for name does, because
// the file is renamed and not copied.
std::expected<void, std::string> install_replacing(const std::filesystem::path& source,
                                                   const std::filesystem::path& target, FileSystem& file_system,
                                                   std::uint64_t process_id) {
  // Follows links, so a dangling link counts as nothing there: the rename replaces the link itself
  // and no backup is made.
  if (!file_system.status(target, /*follow_links=*/true)) {
    if (auto moved = file_system.rename_replace(source, target); !moved)
      return std::unexpected(
          fmt::format("Could not install {}: {}", lossy_path_text(target), os_error_text(moved.error())));
    return {};
  }
  const auto backup = backup_path_for(target, process_id);
  if (!backup)
    return std::unexpected(
        fmt::format("Could not install {}: {}", lossy_path_text(target), os_error_text(OsError{EINVAL})));
  // Does not follow links: a dangling link also occupies the name and would make the step below
  // fail, which does not replace anything.
  if (file_system.status(*backup, /*follow_links=*/false)) {
    if (auto cleared = file_system.remove_file(*backup); !cleared)
      return std::unexpected(
          fmt::format("Could not clear {}: {}", lossy_path_text(*backup), os_error_text(cleared.error())));
  }
  // A second name of the old file, so the target's name holds the old file or the new one at every
  // moment; where the file system has no hard links, the target is moved aside as before.
  auto aside = link_or_move_no_replace(file_system, target, *backup);
  if (!aside)
    return std::unexpected(fmt::format("Could not prepare existing mod {} for replacement: {}", lossy_path_text(target),
                                       os_error_text(aside.error())));
  // After a link, TARGET goes from the old file to the new one in this single step. After a move
  // its name is empty until here; a run killed in between leaves the old file only under the
  // backup name, from where clear_stale_install_names brings it back.
  if (auto moved = file_system.rename_replace(source, target); !moved) {
    // A linked target still holds the old file and only loses the extra name.
    if (*aside == SecondName::kLinked) {
      (void)file_system.remove_file(*backup);
    } else {
      (void)file_system.rename_replace(*backup, target);
    }
    // The error reported is that of the rename; a failed undo just above is not mentioned.
    return std::unexpected(
        fmt::format("Could not replace {}: {}", lossy_path_text(target), os_error_text(moved.error())));
  }
  (void)file_system.remove_file(*backup);  // a folder stays under the backup name
  return {};
}

// With the prefix "X_P.tmp-", the name "X_P.tmp-4711" gives process 4711, while "X_P.tmp-" and
// "X_P.tmp-4711.bak" give no number and are left alone. The caller's own id is excluded because
// its files may still be in use.
bool is_ended_process_name(std::string_view name, std::string_view prefix, std::uint64_t process_id,
                           const std::function<bool(std::uint64_t)>& process_running) {
  if (!process_running || !name.starts_with(prefix)) return false;
  const auto pid = parse_canonical_integer(name.substr(prefix.size()));
  // Checked before the cast, which would turn a negative number into a huge process id.
  if (!pid || *pid < 0) return false;
  const auto id = static_cast<std::uint64_t>(*pid);
  return id != process_id && !process_running(id);
}

namespace {

// The name of PATH's last component up to the process id: "…_P.tmp-" of "…_P.tmp-0".
std::optional<std::string> name_before_process(const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  std::string name = path->filename().native();
  // Process id 0 was put in by the caller, so exactly one character has to go. Deriving the prefix
  // from a real name keeps the naming rule in with_extension alone.
  if (!name.ends_with('0')) return std::nullopt;
  name.pop_back();
  return name;
}

}  // namespace

void clear_stale_install_names(const std::filesystem::path& target, FileSystem& file_system, std::uint64_t process_id,
                               const std::function<bool(std::uint64_t)>& process_running) {
  // Without a way to ask about processes no file can be told to be abandoned, so nothing is
  // touched.
  if (!process_running) return;
  const auto temporary_prefix = name_before_process(temporary_path_for(target, 0));
  const auto backup_prefix = name_before_process(backup_path_for(target, 0));
  if (!temporary_prefix || !backup_prefix) return;
  const std::filesystem::path folder = target.parent_path();
  // A target without a folder lies in the current directory, which has to be listed as "." because
  // its parent path is empty.
  auto names = file_system.list_names(folder.empty() ? std::filesystem::path(".") : folder);
  if (!names) return;
  const auto ended = [&](const std::string& name, const std::string& prefix) {
    return is_ended_process_name(name, prefix, process_id, process_running);
  };
  bool changed = false;
  for (const std::string& name : *names) {
    // A target can look like its own leftover: for "a.tmp-5" the temporary prefix is "a.tmp-", and
    // the file itself would be deleted once process 5 has ended.
    if (name == target.filename().native()) continue;
    if (ended(name, *temporary_prefix)) {
      // The removal stands left of the "||" so that it runs for each name; with changed in front,
      // it would be skipped after the first success.
      changed = file_system.remove_file(folder / name).has_value() || changed;
      continue;
    }
    if (!ended(name, *backup_prefix)) continue;
    // A backup is only dropped beside a whole file under the target's name; with nothing there it is
    // the only copy of the old file and goes back. Anything else at the target leaves it alone.
    auto status = file_system.status(target, /*follow_links=*/false);
    if (status) {
      if (status->kind == EntryKind::kRegular) changed = file_system.remove_file(folder / name).has_value() || changed;
    } else if (is_not_found(status.error())) {
      // Does not replace, so a file that appeared under the target's name since the status call is
      // not overwritten.
      changed = file_system.rename_no_replace(folder / name, target).has_value() || changed;
    }
  }
  // One sync after the loop covers all the removals and renames, as they happen in the same
  // folder.
  if (changed) file_system.sync_directory(folder.empty() ? std::filesystem::path(".") : folder);
}

}  // namespace spokewright
