#pragma once
// The path rules the game-asset room shares. They work on the bytes of a path, not through
// std::filesystem: a last component skips trailing separators and "." components and is none for
// ".." or a bare root, and an extension follows a "." that does not begin the component. PAK index
// paths separate with "/" and "\", host paths with "/" only.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace spokewright {

enum class PathSeparators { kHost, kAsset };

// "a/b.c/" gives "b.c"; "a/.", "a/.." and "/" give "a", none and none.
std::optional<std::string_view> last_path_component(std::string_view path, PathSeparators separators);
// The last component before its last "." unless that dot begins it: "x.hd.uasset" gives "x.hd",
// ".pak" stays ".pak".
std::optional<std::string_view> path_file_stem(std::string_view path, PathSeparators separators);
// What follows that dot ("a." has the empty extension; ".pak" has none).
std::optional<std::string_view> path_extension(std::string_view path, PathSeparators separators);
// The path up to the end of its stem, then "." and EXTENSION unless that is empty; none when the path
// has no last component (it is left as it is).
std::optional<std::string> replace_path_extension(std::string_view path, std::string_view extension,
                                                  PathSeparators separators);

// A host path's last component as text, or the whole path when it has none (invalid UTF-8 replaced).
std::string file_name_or_whole_path(const std::filesystem::path& path);

// Every "\" becomes "/" and the ASCII letters are lowered; nothing else changes (no trimming).
std::string normalize_asset_path(std::string_view path);
void append_normalized_asset_path(std::string& out, std::string_view path);

// The key on which assets, artwork files and database key texts meet: trimmed, the part after the
// last "/" or "\", cut before its last "." (a part whose only dot begins it becomes empty), trimmed
// again and ASCII lower case. ".../T_Logo_ABC.uasset", "T_Logo_ABC" and " t_logo_abc.png " agree.
std::string asset_key(std::string_view text);

// Whether a PAK path belongs to the editor's artwork: a .uasset, .uexp or .ubulk file among the cyclist
// photos, the team mini jerseys, the 3D race jerseys (a "_maillot" name) or anything under "/gui/"
// that mentions "logo".
bool is_relevant_asset_path(std::string_view path);
// The same test on a path already passed through normalize_asset_path.
bool is_relevant_normalized_path(std::string_view normalized);
// False only for paths that are not relevant: every relevant path holds "/gui/" or
// "/3d/cyclist/cloth/team/" once normalized. Read on the stored bytes, it spares the probe
// normalizing most of a game's paths.
bool may_be_relevant_asset_path(std::string_view path);

}  // namespace spokewright
