#pragma once
// Loose artwork: the image files in the folders the user names (overrides, the active mod, exported
// game assets), indexed by key, and the best file for a record's key under the rules of an artwork
// slot, answered as a data URL. The walk reads no file contents; a lookup reads the one file it picks,
// anew each time.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/records.hpp"
#include "platform/library_file_system.hpp"
#include "profiles/profile.hpp"
#include "state/app_state.hpp"

namespace spokewright {

// 20 MiB: a larger image is not previewed; one of exactly this size is.
inline constexpr std::uint64_t kArtworkPreviewLimit = 20 * 1024 * 1024;

struct ArtworkImage {
  std::string data_url;
  std::string source_label;
  std::string path;
};

// "image/png", "image/jpeg", "image/gif", "image/webp" or "image/bmp" by the extension of the file name
// (after a "." that does not begin it; valid UTF-8, ASCII letters in any case); none for another.
std::optional<std::string_view> artwork_mime_type(const std::filesystem::path& path);

// The key a slot's pattern makes of a base key: the key itself, the prefix before it or the suffix
// after it (the pattern's text used unchanged).
std::string artwork_candidate_key(const ArtworkKeyPattern& pattern, std::string_view base_key);

// Where a candidate image stands among the others of one lookup. `first` is the stage's own first
// criterion, smaller preferred: the source position for folders, the pak index turned around for PAKs.
struct ArtworkRank {
  std::size_t first = 0;
  std::size_t kind_matches = 0;
  std::size_t pattern_index = 0;
  std::size_t path_length = 0;  // of the normalized path, in bytes
};

// Whether CANDIDATE replaces BEST: a smaller `first`; at equal, more kind matches; then an earlier
// pattern; then a strictly shorter path. In every other case the earlier candidate stays.
bool ranks_before(const ArtworkRank& candidate, const ArtworkRank& best);

// How many of the slot's kinds, lowered once by lowered_kinds, occur in NORMALIZED_PATH.
std::size_t count_kind_matches(std::span<const std::string> lowered_kinds, std::string_view normalized_path);
std::vector<std::string> lowered_kinds(const ArtworkSlotDescriptor& slot);

// Rebuilds INDEX from nothing out of SOURCES, in order; never fails. Each source that names an existing
// folder (links followed) is walked: links, mount points and folders already walked are skipped, and
// each regular image file whose stem is valid UTF-8 and not blank is indexed under its trimmed, ASCII
// lowered stem. Unreadable folders and entries are skipped.
ArtworkIndexSummary index_artwork_sources(ArtworkIndex& index, std::span<const ArtworkSourceInput> sources,
                                          LibraryFileSystem& file_system = system_library_file_system());

// The best indexed file for KEY under SLOT's patterns and kinds (an earlier source first, then more
// kind matches, an earlier pattern, a shorter path), read as a data URL; none when no file is
// eligible. An error is about that one file: nothing else is tried.
std::expected<std::optional<ArtworkImage>, std::string> load_artwork_data_url(
    const ArtworkIndex& index, const ArtworkSlotDescriptor& slot, std::string_view key,
    LibraryFileSystem& file_system = system_library_file_system());

// Command body: the whole rebuild under the artwork lock.
std::expected<ArtworkIndexSummary, std::string> configure_artwork_sources(std::vector<ArtworkSourceInput> sources,
                                                                          AppState& state);

}  // namespace spokewright
