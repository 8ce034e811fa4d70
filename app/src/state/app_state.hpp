#pragma once
// The one shared application state. Its three parts are locked independently; no command holds two
// of them at once, and one that needs several takes them in the order declared here.
#include <optional>
#include <string_view>

#include "state/parts.hpp"
#include "state/poisonable.hpp"

namespace spokewright {

inline constexpr std::string_view kEditorStateUnavailable = "Editor state is unavailable";
inline constexpr std::string_view kArtworkIndexUnavailable = "Artwork index is unavailable";
inline constexpr std::string_view kAssetIndexUnavailable = "Unreal asset index is unavailable";

class AppState {
 public:
  AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Absent until the first database is opened.
  Poisonable<std::optional<EditorSession>> editor_state;
  Poisonable<ArtworkIndex> artwork_index;
  Poisonable<UnrealAssetIndex> asset_index;
};

}  // namespace spokewright
