#pragma once
// A record's artwork for the record view: per artwork slot of its workspace, an image from the loose
// artwork folders or, for what is still missing, a texture of the game's PAK files, decoded to PNG and
// kept in the asset index's artwork cache. The editor, artwork and asset locks are taken one after the
// other, never two at once.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "lib/records.hpp"
#include "platform/library_file_system.hpp"
#include "profiles/profile.hpp"
#include "state/app_state.hpp"

namespace spokewright {

inline constexpr std::string_view kArtworkFound = "Artwork found";
inline constexpr std::string_view kNoArtworkKey = "No artwork key is set on this record";
inline constexpr std::string_view kNoFolderMatch = "No matching image was found in the indexed folders";
inline constexpr std::string_view kConfigureArtworkFolder = "Configure an artwork folder to enable previews";
inline constexpr std::string_view kNoMatchAnywhere =
    "No matching image was found in the loose folders or indexed YRX PAKs";

// The best asset for KEY under SLOT (a higher pak index first, then more kind matches, an earlier
// pattern, a shorter path), served from the artwork cache or decoded and then cached; none when no
// asset is eligible. A decoding error is answered and not cached.
std::expected<std::optional<CachedRecordImage>, std::string> find_workspace_artwork(UnrealAssetIndex& index,
                                                                                    const ArtworkSlotDescriptor& slot,
                                                                                    std::string_view key);

// The body over the file system the folder stage reads through.
std::expected<WorkspaceArtwork, std::string> workspace_artwork(AppState& state, std::string_view workspace_id,
                                                               std::uint64_t row_index, LibraryFileSystem& file_system);

// Command body.
std::expected<WorkspaceArtwork, std::string> get_workspace_artwork(std::string workspace_id, std::uint64_t row_index,
                                                                   AppState& state);

}  // namespace spokewright
