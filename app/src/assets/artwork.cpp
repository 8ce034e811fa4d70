/*
 * Indexes the loose image files of an ordered list of source folders and answers a lookup with the
 * best one as a data URL. A rebuild empties the index, then walks each usable folder and files its
 * images under the lowered stem of their names, with the source's position. A lookup makes one
 * candidate key per slot pattern, ranks the files found under those keys, and only then goes to
 * the disk to check and read the winner. Both halves share the index, which must not change while
 * a lookup runs.
 */
#include "assets/artwork.hpp"

#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "assets/asset_paths.hpp"
#include "assets/data_url.hpp"
#include "platform/file_system.hpp"
#include "saving/database_paths.hpp"
#include "text/case.hpp"
#include "text/utf8.hpp"

namespace spokewright {
namespace {

// Identifies a folder by device and inode instead of by path, so one folder reached along two
// paths compares equal. The inode alone would not do: two devices can use the same number.
struct FolderId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FolderId&) const = default;
};

struct FolderIdHash {
  std::size_t operator()(const FolderId& id) const noexcept {
    return std::hash<std::uint64_t>()(id.inode * 0x9E3779B97F4A7C15ull ^ id.device);
  }
};

std::optional<std::string_view> mime_of_extension(std::string_view extension) {
  // The extension comes without its dot. The longest known ones, "jpeg" and "webp", have four
  // bytes, so anything longer is refused at once.
  if (extension.size() > 4 || !is_valid_utf8(extension)) return std::nullopt;
  if (ascii_iequals(extension, "png")) return "image/png";
  if (ascii_iequals(extension, "jpg") || ascii_iequals(extension, "jpeg")) return "image/jpeg";
  if (ascii_iequals(extension, "gif")) return "image/gif";
  if (ascii_iequals(extension, "webp")) return "image/webp";
  if (ascii_iequals(extension, "bmp")) return "image/bmp";
  return std::nullopt;
}

// FOLDER joined with NAME as path::operator/ joins them (no second separator after a trailing one).
std::string join_path(std::string_view folder, std::string_view name) {
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out += folder;
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

// One source's walk; the state that stays the same for all its files.
class SourceWalk {
 public:
  SourceWalk(ArtworkIndex& index, LibraryFileSystem& file_system, std::string_view label, std::size_t position)
      : index_(index), file_system_(file_system), label_(label), position_(position) {}

  // Walks ROOT, whose metadata (links followed) names a folder; answers the number of files indexed.
  std::uint64_t walk(std::string root, const FileMetadata& root_status) {
    std::vector<std::string> stack;
    std::unordered_set<FolderId, FolderIdHash> visited;
    // The root goes in first, so that meeting it again below itself ends there.
    visited.insert({root_status.device, root_status.inode});
    stack.push_back(std::move(root));
    // The caller has already checked the root with links followed. The check below does not follow
    // them and would turn away a root that is itself a link.
    bool at_root = true;
    while (!stack.empty()) {
      const std::string folder = std::move(stack.back());
      stack.pop_back();
      if (!at_root) {
        // A folder reached twice (a bind mount of a folder above it) is walked once; one swapped for
        // something else since it was listed is skipped.
        auto status = file_system_.metadata(folder, false);
        if (!status || status->kind != EntryKind::kDirectory) continue;
        if (!visited.insert({status->device, status->inode}).second) continue;
      }
      at_root = false;
      auto entries = file_system_.list_directory(folder);
      if (!entries) continue;
      // The folder's part of its files' normalized paths, made once. Invalid UTF-8 is replaced part by
      // part: a sequence never runs on across the "/" that follows the folder's name.
      folder_normalized_.clear();
      append_normalized_asset_path(folder_normalized_, is_valid_utf8(folder) ? folder : lossy_utf8(folder));
      if (!folder.empty() && folder.back() != '/') folder_normalized_ += '/';
      for (const DirectoryEntry& entry : *entries) {
        if (entry.kind == EntryKind::kDirectory && !entry.mount_point) {
          stack.push_back(join_path(folder, entry.name));
        } else if (entry.kind == EntryKind::kRegular) {
          add_file(folder, entry.name);
        }
        // Links (to files or folders), mount points and other kinds of file are skipped.
      }
    }
    return added_;
  }

 private:
  void add_file(std::string_view folder, std::string_view name) {
    const std::size_t dot = name.rfind('.');
    // A name such as ".png" has no stem and is left out; "a.b.png" splits at the last dot into
    // "a.b" and "png".
    if (dot == std::string_view::npos || dot == 0) return;
    if (!mime_of_extension(name.substr(dot + 1))) return;
    const std::string_view stem = name.substr(0, dot);
    if (!is_valid_utf8(stem)) return;
    const std::string_view trimmed = trim_white_space(stem);
    if (trimmed.empty()) return;
    // One buffer serves the whole walk. A file " Foo .PNG" ends up under the key "foo".
    key_.clear();
    append_ascii_lower(key_, trimmed);

    ArtworkFile file;
    file.path = join_path(folder, name);
    // The name is valid UTF-8: its stem was checked, its extension is a known one.
    file.normalized_path.reserve(folder_normalized_.size() + name.size());
    file.normalized_path = folder_normalized_;
    append_normalized_asset_path(file.normalized_path, name);
    file.source_label = label_;
    file.source_position = position_;
    // A new key gets an empty list first. Files that share a key are all kept, in the order met,
    // and the choice between them is left to the lookup.
    index_.files_by_key.try_emplace(key_).first->second.push_back(std::move(file));
    ++added_;
  }

  ArtworkIndex& index_;
  LibraryFileSystem& file_system_;
  std::string_view label_;
  std::size_t position_;
  std::string key_;
  std::string folder_normalized_;
  std::uint64_t added_ = 0;
};

}  // namespace

std::optional<std::string_view> artwork_mime_type(const std::filesystem::path& path) {
  const auto extension = path_extension(path.native(), PathSeparators::kHost);
  if (!extension) return std::nullopt;
  return mime_of_extension(*extension);
}

// Compares the criteria strictly in turn, so a file from source 0 with one kind match beats one
// from source 1 with five. Equal ranks answer false, which keeps the file met first.
bool ranks_before(const ArtworkRank& candidate, const ArtworkRank& best) {
  if (candidate.first != best.first) return candidate.first < best.first;
  if (candidate.kind_matches != best.kind_matches) return candidate.kind_matches > best.kind_matches;
  if (candidate.pattern_index != best.pattern_index) return candidate.pattern_index < best.pattern_index;
  return candidate.path_length < best.path_length;
}

// The result is looked up among lowered stems, so a pattern's text with ASCII capitals finds
// nothing. The prefix "ph_" and the base "smith" make "ph_smith".
std::string artwork_candidate_key(const ArtworkKeyPattern& pattern, std::string_view base_key) {
  switch (pattern.kind) {
    case ArtworkKeyPatternKind::kPrefix:
      return std::string(pattern.text) + std::string(base_key);
    case ArtworkKeyPatternKind::kSuffix:
      return std::string(base_key) + std::string(pattern.text);
    case ArtworkKeyPatternKind::kExact:
      break;
  }
  return std::string(base_key);
}

std::vector<std::string> lowered_kinds(const ArtworkSlotDescriptor& slot) {
  std::vector<std::string> kinds;
  kinds.reserve(slot.kinds.size());
  for (std::string_view kind : slot.kinds) kinds.push_back(ascii_lowercase(kind));
  return kinds;
}

// A plain substring search: a kind counts once however often it occurs, and overlapping kinds each
// count, so "jersey" and "minijersey" give 2 for "/gui/minijersey/a.png". An empty kind would
// match every path.
std::size_t count_kind_matches(std::span<const std::string> kinds, std::string_view normalized_path) {
  std::size_t matches = 0;
  for (const std::string& kind : kinds)
    if (normalized_path.find(kind) != std::string_view::npos) ++matches;
  return matches;
}

ArtworkIndexSummary index_artwork_sources(ArtworkIndex& index, std::span<const ArtworkSourceInput> sources,
                                          LibraryFileSystem& file_system) {
  index.files_by_key.clear();
  index.available_sources = 0;
  ArtworkIndexSummary summary;
  summary.sources.reserve(sources.size());
  for (std::size_t position = 0; position < sources.size(); ++position) {
    const ArtworkSourceInput& source = sources[position];
    const std::string_view path = trim_white_space(source.path);
    // Starts as unavailable with no files, and is reported that way for a blank path, a missing
    // one or one that is no folder.
    ArtworkSourceStatus status{source.id, source.label, std::string(path), false, 0};
    if (!path.empty()) {
      auto root = file_system.metadata(std::string(path), true);
      if (root && root->kind == EntryKind::kDirectory) {
        status.available = true;
        ++index.available_sources;
        // The position counts unusable sources too: with source 0 missing, the files of the next
        // one still carry 1, and only the order matters to the ranking. Each source has a walk of
        // its own, so a folder within two sources is indexed under both.
        status.indexed_files = SourceWalk(index, file_system, source.label, position).walk(std::string(path), *root);
      }
    }
    summary.total_files += status.indexed_files;
    summary.sources.push_back(std::move(status));
  }
  return summary;
}

std::expected<std::optional<ArtworkImage>, std::string> load_artwork_data_url(const ArtworkIndex& index,
                                                                              const ArtworkSlotDescriptor& slot,
                                                                              std::string_view key,
                                                                              LibraryFileSystem& file_system) {
  const std::string base = asset_key(key);
  if (base.empty() || index.files_by_key.empty()) return std::optional<ArtworkImage>();
  const std::vector<std::string> kinds = lowered_kinds(slot);
  const ArtworkFile* best = nullptr;
  // Its zeros could outrank real files, so it is not compared until a best file is set.
  ArtworkRank best_rank;
  // All patterns are tried even after a hit, because a later one may lead to an earlier source or
  // to more kind matches, both of which weigh more than the pattern's place.
  for (std::size_t pattern = 0; pattern < slot.key_patterns.size(); ++pattern) {
    const auto found = index.files_by_key.find(artwork_candidate_key(slot.key_patterns[pattern], base));
    if (found == index.files_by_key.end()) continue;
    for (const ArtworkFile& file : found->second) {
      const std::size_t matches = count_kind_matches(kinds, file.normalized_path);
      if (matches == 0 && slot.require_kind) continue;
      const ArtworkRank rank{file.source_position, matches, pattern, file.normalized_path.size()};
      if (best == nullptr || ranks_before(rank, best_rank)) {
        best = &file;
        best_rank = rank;
      }
    }
  }
  if (best == nullptr) return std::optional<ArtworkImage>();

  const std::string shown = lossy_path_text(best->path);
  auto status = file_system.metadata(best->path, true);
  if (!status)
    return std::unexpected(fmt::format("Could not inspect artwork {}: {}", shown, os_error_text(status.error())));
  const std::string too_large = fmt::format("Artwork {} is larger than the 20 MB preview limit", shown);
  if (status->size > kArtworkPreviewLimit) return std::unexpected(too_large);
  // The file may have grown since: the read stops one byte past the limit and says so.
  auto bytes = read_file_capped(best->path, kArtworkPreviewLimit);
  if (!bytes) return std::unexpected(fmt::format("Could not read artwork {}: {}", shown, os_error_text(bytes.error())));
  // One byte more than the limit, 20,971,521 in all, can only mean that the file goes on past it.
  if (bytes->size() > kArtworkPreviewLimit) return std::unexpected(too_large);
  const auto mime = artwork_mime_type(best->path);
  if (!mime) return std::unexpected(fmt::format("Unsupported artwork format: {}", shown));
  return std::optional<ArtworkImage>(ArtworkImage{data_url(*mime, *bytes), best->source_label, shown});
}

std::expected<ArtworkIndexSummary, std::string> configure_artwork_sources(std::vector<ArtworkSourceInput> sources,
                                                                          AppState& state) {
  // Held until the return, so others that take this lock see the old index or the finished new
  // one. When the lock fails, the index is left as it was.
  auto guard = state.artwork_index.lock();
  if (!guard) return std::unexpected(std::move(guard.error()));
  return index_artwork_sources(guard->get(), sources);
}

}  // namespace spokewright
