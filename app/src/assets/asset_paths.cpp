/*
 * Splits and rewrites paths by scanning their bytes, and reduces asset paths to the forms in which
 * they are compared. Name, stem, extension and replacement all rest on one backward scan for the
 * last component. The first three return views into the caller's path, so its bytes must outlive
 * them. Relevance is tested in two strengths: a cheap scan of the stored bytes that may accept too
 * much, and an exact test that needs lower case and forward slashes.
 */
#include "assets/asset_paths.hpp"

#include <utility>

#include "saving/database_paths.hpp"
#include "text/case.hpp"
#include "text/utf8.hpp"

namespace spokewright {
namespace {

bool is_separator(char c, PathSeparators separators) {
  return c == '/' || (c == '\\' && separators == PathSeparators::kAsset);
}

// Where the last component lies in PATH (its offset and length), after trailing separators and "."
// components; none for a path of separators only, a lone ".", or a last component "..".
std::optional<std::pair<std::size_t, std::size_t>> last_component_span(std::string_view path,
                                                                       PathSeparators separators) {
  // END moves left past whatever cannot be a name. For "a/./" it goes from 4 to 3, the part at 2
  // is ".", so END becomes 2, then 1 after the separator, and "a" is returned as {0, 1}.
  std::size_t end = path.size();
  for (;;) {
    while (end > 0 && is_separator(path[end - 1], separators)) --end;
    if (end == 0) return std::nullopt;
    std::size_t begin = end;
    while (begin > 0 && !is_separator(path[begin - 1], separators)) --begin;
    const std::string_view part = path.substr(begin, end - begin);
    if (part == "..") return std::nullopt;
    if (part != ".") return std::pair{begin, end - begin};
    if (begin == 0) return std::nullopt;  // a leading "." is the current folder, never a name
    end = begin;
  }
}

// The position of the dot that starts the extension of NAME, if it has one.
std::optional<std::size_t> extension_dot(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return dot;
}

}  // namespace

std::optional<std::string_view> last_path_component(std::string_view path, PathSeparators separators) {
  auto span = last_component_span(path, separators);
  if (!span) return std::nullopt;
  return path.substr(span->first, span->second);
}

std::optional<std::string_view> path_file_stem(std::string_view path, PathSeparators separators) {
  auto name = last_path_component(path, separators);
  if (!name) return std::nullopt;
  if (auto dot = extension_dot(*name)) return name->substr(0, *dot);
  return name;
}

std::optional<std::string_view> path_extension(std::string_view path, PathSeparators separators) {
  auto name = last_path_component(path, separators);
  if (!name) return std::nullopt;
  if (auto dot = extension_dot(*name)) return name->substr(*dot + 1);
  return std::nullopt;
}

std::optional<std::string> replace_path_extension(std::string_view path, std::string_view extension,
                                                  PathSeparators separators) {
  auto span = last_component_span(path, separators);
  if (!span) return std::nullopt;
  const std::string_view name = path.substr(span->first, span->second);
  // The dot's position counts from the start of the name, so the name's own offset is added. With
  // "png", "x/a.b/" has its name at 2 and its dot at 1: the first 3 bytes are kept and "x/a.png"
  // results, without the trailing separator.
  const std::size_t stem_end = span->first + extension_dot(name).value_or(name.size());
  std::string out(path.substr(0, stem_end));
  if (!extension.empty()) {
    out += '.';
    out += extension;
  }
  return out;
}

std::string file_name_or_whole_path(const std::filesystem::path& path) {
  if (auto name = last_path_component(path.native(), PathSeparators::kHost)) return lossy_utf8(*name);
  return lossy_path_text(path);
}

void append_normalized_asset_path(std::string& out, std::string_view path) {
  // Each byte maps to one byte, so a single resize is enough and what OUT already held stays in
  // front. PATH must not view OUT's own bytes, because the resize may move them.
  const std::size_t start = out.size();
  out.resize(start + path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    out[start + i] = c == '\\' ? '/' : ascii_lower(c);
  }
}

std::string normalize_asset_path(std::string_view path) {
  std::string out;
  append_normalized_asset_path(out, path);
  return out;
}

std::string asset_key(std::string_view text) {
  std::string_view part = trim_white_space(text);
  // The folders go before the dot is looked for, so a dot in a folder name cuts nothing:
  // "v1.2/logo" gives "logo". Trailing separators are not skipped as in last_path_component, so
  // "a/b/" gives an empty key.
  const std::size_t slash = part.find_last_of("/\\");
  if (slash != std::string_view::npos) part.remove_prefix(slash + 1);
  const std::size_t dot = part.rfind('.');
  if (dot != std::string_view::npos) part = part.substr(0, dot);
  // Trimming again removes the space that cutting the extension can expose, as in "Logo .png".
  return ascii_lowercase(trim_white_space(part));
}

bool is_relevant_normalized_path(std::string_view n) {
  if (!n.ends_with(".uasset") && !n.ends_with(".uexp") && !n.ends_with(".ubulk")) return false;
  constexpr auto npos = std::string_view::npos;
  // Every rule but the race jerseys' needs "/gui/", so most paths are settled by one or two searches.
  if (n.find("/gui/") == npos) {
    // Only the file name may supply "_maillot"; a folder of that name does not count.
    const std::size_t jersey = n.find("/3d/cyclist/cloth/team/");
    return jersey != npos && n.substr(n.rfind('/') + 1).find("_maillot") != npos;
  }
  if (n.find("/gui/single/cyclistphoto/") != npos) return true;
  if (n.find("/gui/minijersey/team/") != npos) return true;
  // Asked again because a path can hold both "/gui/" and the jersey folder.
  if (n.find("/3d/cyclist/cloth/team/") != npos && n.substr(n.rfind('/') + 1).find("_maillot") != npos) return true;
  // The whole path is searched, so a folder such as "/gui/logos/" is enough.
  return n.find("logo") != npos;
}

namespace {

// Whether PATH, once normalized, holds NEEDLE at AT.
bool holds_normalized(std::string_view path, std::size_t at, std::string_view needle) {
  // AT must not exceed the path's size, or the unsigned subtraction wraps and the loop reads past
  // the end. NEEDLE must already be normalized, since only the path's bytes are converted.
  if (path.size() - at < needle.size()) return false;
  for (std::size_t i = 0; i < needle.size(); ++i) {
    const char c = path[at + i];
    if ((c == '\\' ? '/' : ascii_lower(c)) != needle[i]) return false;
  }
  return true;
}

}  // namespace

bool may_be_relevant_asset_path(std::string_view path) {
  for (std::size_t i = 0; i < path.size(); ++i) {
    // Both needles begin with "/", so a match can start only at a separator. The file ending is
    // not checked: "/gui/a.txt" passes here and fails the exact test.
    if (path[i] != '/' && path[i] != '\\') continue;
    if (holds_normalized(path, i, "/gui/") || holds_normalized(path, i, "/3d/cyclist/cloth/team/")) return true;
  }
  return false;
}

bool is_relevant_asset_path(std::string_view path) { return is_relevant_normalized_path(normalize_asset_path(path)); }

}  // namespace spokewright
