#pragma once
// Patch PAKs: small PAK archives beside a game PAK that carry one asset's files with new pixels in
// its top mip. Their names, the writing, the read-back check, and the move of a finished temporary
// file onto its final name that keeps what was there until the move succeeded. None of this locks
// anything or keeps state; the callers hold the asset-index lock.
//
// The temporary-name rule, `name_slug` and `install_replacing` are not tied to PAK files: any file
// the program moves into the user's folders the same way can use them.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/records.hpp"
#include "pak/io.hpp"
#include "pak/types.hpp"
#include "platform/file_system.hpp"
#include "state/asset_index.hpp"

namespace spokewright {

inline constexpr std::string_view kPatchPakPrefix = "pakchunk99-Spokewright-";
inline constexpr std::string_view kPatchPakSuffix = "_P.pak";
inline constexpr std::string_view kGamePakDirectoryUnavailable = "The game PAK directory is unavailable";
inline constexpr std::size_t kSlugLength = 80;

// One character of a slug: ASCII letters, digits and "-" pass, anything else becomes "_".
char sanitize_mod_name(char32_t character);
// The first 80 characters of TEXT (Unicode scalar values; each ill-formed UTF-8 sequence counts as
// one), each through sanitize_mod_name; "asset" when that leaves nothing.
std::string name_slug(std::string_view text);

// FNV-1a 64 of the virtual path with only A-Z lowered, as 16 lower-case hexadecimal digits.
std::string patch_path_hash(std::string_view virtual_path);

// "pakchunk99-Spokewright-{category slug}-{asset key slug}-{path hash}_P.pak" in the folder of the
// asset's source PAK (PAKS[PAK_INDEX]); kGamePakDirectoryUnavailable when that PAK is not in the list
// or its path has no parent folder.
std::expected<std::filesystem::path, std::string> patch_pak_path(std::span<const IndexedPak> paks,
                                                                 std::size_t pak_index, const UnrealAsset& asset);

// TARGET with its extension replaced by "tmp-{pid}" (appended where it has none): "…_P.pak" in
// process 4711 gives "…_P.tmp-4711". None when TARGET has no last component.
std::optional<std::filesystem::path> temporary_path_for(const std::filesystem::path& target, std::uint64_t process_id);
// The same with "previous-{pid}": where install_replacing keeps the file it replaces.
std::optional<std::filesystem::path> backup_path_for(const std::filesystem::path& target, std::uint64_t process_id);

// Whether TARGET is a patch PAK name in FOLDER and TEMPORARY its temporary name: the only files the
// patch commands ever delete or rename.
bool is_patch_pak_target(const std::filesystem::path& target, const std::filesystem::path& folder);
bool is_temporary_of(const std::filesystem::path& temporary, const std::filesystem::path& target,
                     std::uint64_t process_id);

// Where a patch PAK is written. In production a new file created with FileSink::create_new: nothing
// at the path is followed or truncated (a link fails with ELOOP, anything else with EEXIST).
using PatchSinkFactory =
    std::function<pak::PakResult<std::unique_ptr<pak::PakSink>>(const std::filesystem::path& path)>;
pak::PakResult<std::unique_ptr<pak::PakSink>> create_patch_file_sink(const std::filesystem::path& path);

// What a patch PAK copies of its source PAK.
struct PatchPakFormat {
  pak::PakVersion version = pak::PakVersion::V11;
  std::string mount_point;
  std::optional<std::uint64_t> path_hash_seed;
};

// The asset's files as they go into the patch.
struct PatchPakFiles {
  std::span<const std::uint8_t> uasset;
  std::span<const std::uint8_t> uexp;
  std::optional<std::span<const std::uint8_t>> ubulk;  // when the asset has a .ubulk
};

// Creates or truncates TEMPORARY_PATH through CREATE_SINK and writes a PAK of FORMAT with every entry
// stored: the .uasset, the .uexp and (when given) the .ubulk, under the asset's own paths. Leaves a
// partly written file in place on failure. Errors: "Could not create {path}: {system error}",
// "Could not add {entry} to patch PAK: {PAK error}", "Could not finish patch PAK: {PAK error}",
// "Could not flush {path}: {system error}".
std::expected<void, std::string> write_patch_pak(const std::filesystem::path& temporary_path,
                                                 const PatchPakFormat& format, const IndexedAsset& asset,
                                                 const PatchPakFiles& files,
                                                 const PatchSinkFactory& create_sink = create_patch_file_sink);

// Reads the written patch back as a game PAK is read and checks that its texture decodes to exactly
// RGBA. Changes nothing. Errors: "Could not verify {path}: {system error}", "Generated patch PAK is
// invalid: …", "Generated patch is missing {uexp}: …", "Generated patch has invalid bulk data: …", the
// scan's and decoder's own, "Generated patch did not preserve the replacement PNG pixels".
std::expected<void, std::string> verify_patch_pak(const std::filesystem::path& temporary_path,
                                                  const IndexedAsset& asset, std::span<const std::uint8_t> rgba);

// Moves the finished file SOURCE onto TARGET. Nothing at TARGET (links followed): one replacing
// rename. Otherwise whatever was left at TARGET's backup name is unlinked, the backup name made a hard
// link of TARGET (no replace), SOURCE renamed over TARGET and the backup name unlinked: TARGET's name
// holds the old file or the new one, whole, at every step. Where the file system refuses the link,
// TARGET is renamed to the backup name instead and renamed back when the last rename fails. Only
// names are linked, renamed or unlinked, so a link at TARGET is never followed and a folder there is
// kept under the backup name. On failure SOURCE stays. Errors: "Could not install {target}: …",
// "Could not clear {backup}: …", "Could not prepare existing mod {target} for replacement: …",
// "Could not replace {target}: …" (each with the system error).
std::expected<void, std::string> install_replacing(const std::filesystem::path& source,
                                                   const std::filesystem::path& target, FileSystem& file_system,
                                                   std::uint64_t process_id);

// Whether NAME is PREFIX followed by the canonical decimal id of a process other than PROCESS_ID that
// PROCESS_RUNNING says has ended (never when it is empty): a name that a killed run left.
bool is_ended_process_name(std::string_view name, std::string_view prefix, std::uint64_t process_id,
                           const std::function<bool(std::uint64_t)>& process_running);

// What killed runs of install_replacing's callers left beside TARGET under its temporary and backup
// names, for process ids other than PROCESS_ID that PROCESS_RUNNING says have ended (none when it is
// empty): a temporary file is unlinked; a backup is unlinked when TARGET's name holds a regular file
// and renamed back to it when that name holds nothing (it is then the only copy of the old file).
// Failures are ignored: nothing depends on it.
void clear_stale_install_names(const std::filesystem::path& target, FileSystem& file_system, std::uint64_t process_id,
                               const std::function<bool(std::uint64_t)>& process_running);

}  // namespace spokewright
