/*
 * Gives each lockable part the message its lock() answers once poisoned.
 */
#include "state/app_state.hpp"

namespace spokewright {

AppState::AppState()
    : editor_state(kEditorStateUnavailable),
      artwork_index(kArtworkIndexUnavailable),
      asset_index(kAssetIndexUnavailable) {}

}  // namespace spokewright
