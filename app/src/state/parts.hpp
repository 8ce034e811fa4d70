#pragma once
// The types held by the three parts of AppState. Each is a stand-in until the area that owns it
// lands: the editor session, the artwork index and the Unreal asset index replace these
// definitions here (or include their real headers from here), and nothing else has to change.

namespace spokewright {

// The open database and what the editor keeps about it.
struct EditorSession {};

// The artwork folders' images by key; empty at start.
struct ArtworkIndex {};

// The game's PAK files and their texture assets; empty at start.
struct UnrealAssetIndex {};

}  // namespace spokewright
