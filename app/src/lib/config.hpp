#pragma once
// The compiled-in configuration: the program reads no settings of its own.
#include <string_view>

namespace spokewright::config {

inline constexpr std::string_view kProductName = "Spokewright";
inline constexpr std::string_view kVersion = "0.3.0";
inline constexpr std::string_view kIdentifier = "com.spokewright.editor";
inline constexpr std::string_view kDescription = "Fast database and save editor for Velmora";
inline constexpr std::string_view kPackageName = "spokewright";

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

// The one window.
inline constexpr std::string_view kWindowLabel = "main";
inline constexpr std::string_view kWindowTitle = "Spokewright";
inline constexpr std::string_view kWindowPage = "index.html";
inline constexpr int kWindowWidth = 1440;
inline constexpr int kWindowHeight = 900;
inline constexpr int kWindowMinWidth = 1000;
inline constexpr int kWindowMinHeight = 650;
inline constexpr bool kWindowDecorations = false;  // the page draws its own title bar

// The updater: the manifest's path on the maker's update server; the signature must name the version.
inline constexpr std::string_view kUpdaterManifestPath = "/spokewright/stable/latest.json";
inline constexpr bool kUpdaterRequiresSignedVersion = true;
inline constexpr std::string_view kUpdaterInstallMode = "passive";

}  // namespace spokewright::config
