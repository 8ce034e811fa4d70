/*
 * Turns the JSON arguments of the page's open, save and message-box requests into option structs,
 * or into a short text saying why they are refused. Each reader first runs read_args, which
 * decodes into a private record of mostly optional fields and rewords the codec's errors by
 * picking their text apart. What the codec cannot judge, such as required texts, empty extensions
 * and the message kind, is checked afterwards, and defaults are filled in last. Two further
 * helpers build a file-name pattern and choose a dialog's starting point. No state is shared, so
 * calls can come in any order.
 */
#include "platform/shell/dialog_options.hpp"

#include <cctype>
#include <filesystem>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "lib/json_codec.hpp"

namespace spokewright::shell {
namespace {

using json::field;

// The arguments as the page sends them. An absent key and a null value mean the same for every
// field; what the codec refuses is put in the dialog's own words by refusal_text().
struct FilterArgs {
  // Optional although a filter needs it, so that an absent name reaches dialog_filters and is
  // refused there as required, not as a wrong type.
  std::optional<std::string> name;
  // Not optional, so the codec itself refuses a filter without this key; refusal_text then reports
  // that it must be a list.
  std::vector<std::string> extensions;
  static auto json_fields() {
    using S = FilterArgs;
    return std::tuple{field("name", &S::name), field("extensions", &S::extensions)};
  }
};

struct OpenDialogArgs {
  std::optional<bool> directory;
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::optional<std::vector<FilterArgs>> filters;
  static auto json_fields() {
    using S = OpenDialogArgs;
    return std::tuple{field("directory", &S::directory), field("title", &S::title),
                      field("defaultPath", &S::default_path), field("filters", &S::filters)};
  }
};

struct SaveDialogArgs {
  std::optional<std::string> default_path;
  std::optional<std::vector<FilterArgs>> filters;
  static auto json_fields() {
    using S = SaveDialogArgs;
    return std::tuple{field("defaultPath", &S::default_path), field("filters", &S::filters)};
  }
};

// The kind stays a plain text here so that read_message_box_options can quote an unknown one in
// its refusal.
struct MessageBoxArgs {
  std::optional<std::string> message;
  std::optional<std::string> title;
  std::optional<std::string> kind;
  static auto json_fields() {
    using S = MessageBoxArgs;
    return std::tuple{field("message", &S::message), field("title", &S::title), field("kind", &S::kind)};
  }
};

// The codec refuses a record at its first refused field and names it: "missing field `k`",
// "duplicate field `k`" or "field `k`: <why>".
struct FieldRefusal {
  // Both views point into the error text given to refused_field, so that string must outlive this
  // record.
  std::string_view key;
  std::string_view why;  // empty for a missing or repeated key
};

// Depends on the exact wording of the codec's errors. For "field `title`: bad" the key is "title"
// and the reason "bad". Any other wording gives nullopt, and the caller falls back to a more
// general text.
std::optional<FieldRefusal> refused_field(std::string_view error) {
  for (std::string_view form : {"missing field `", "duplicate field `", "field `"}) {
    if (!error.starts_with(form)) continue;
    const std::string_view rest = error.substr(form.size());
    const std::size_t end = rest.find('`');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view why = rest.substr(end + 1);
    if (why.starts_with(": ")) why.remove_prefix(2);
    return FieldRefusal{rest.substr(0, end), why};
  }
  return std::nullopt;
}

// The refusal of one element of a list ("element N: <why>"): its why.
std::optional<std::string_view> refused_element(std::string_view why) {
  if (!why.starts_with("element ")) return std::nullopt;
  // The first ": " ends the element number; later ones belong to the reason and must stay, because
  // refused_field may parse it again.
  const std::size_t colon = why.find(": ");
  if (colon == std::string_view::npos) return std::nullopt;
  return why.substr(colon + 2);
}

// Calls itself for an error inside a filter: "field `filters`: element 0: field `name`: bad" is
// peeled to the key "name" and gives "`name` must be a text". It goes no deeper, since a filter
// has no nested records.
std::string refusal_text(const FieldRefusal& refusal) {
  if (refusal.key == "directory") return "`directory` must be true or false";
  if (refusal.key == "filters") {
    const auto item = refused_element(refusal.why);
    if (!item) return "`filters` must be a list";
    const auto inner = refused_field(*item);
    return inner ? refusal_text(*inner) : "each filter must be {name, extensions}";
  }
  if (refusal.key == "extensions") {
    return refused_element(refusal.why) ? "a filter's extensions must be non-empty texts"
                                        : "a filter's `extensions` must be a list";
  }
  return fmt::format("`{}` must be a text", refusal.key);
}

// Both the parser's and the codec's failures come back as the error text. Bytes that are not valid
// UTF-8 are replaced while dumping, where the library's default handler would throw.
template <class Args>
std::expected<Args, std::string> read_args(const nlohmann::json& args) {
  // Through the command interface's own parser, so that the codec gets the tree it is made for
  // (in which no key of the page can pose as the parser's list of repeated keys).
  auto input = json::parse_input(args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (!input) return std::unexpected(std::move(input.error()));
  auto read = json::read<Args>(*input);
  if (!read) {
    const auto refusal = refused_field(read.error());
    // The refusal's views still refer to read.error() here, so the new text is built before that
    // string goes away.
    return std::unexpected(refusal ? refusal_text(*refusal) : std::move(read.error()));
  }
  return read;
}

// Takes the list by value so that names and extensions can be moved out. An absent list gives no
// filters, while a filter with an empty extension list is accepted. The first bad filter refuses
// the whole list.
std::expected<std::vector<DialogFilter>, std::string> dialog_filters(std::optional<std::vector<FilterArgs>> args) {
  std::vector<DialogFilter> filters;
  if (!args) return filters;
  for (FilterArgs& filter : *args) {
    if (!filter.name) return std::unexpected(std::string("`name` is required"));
    for (const std::string& extension : filter.extensions) {
      if (extension.empty()) return std::unexpected(std::string("a filter's extensions must be non-empty texts"));
    }
    filters.push_back(DialogFilter{std::move(*filter.name), std::move(filter.extensions)});
  }
  return filters;
}

}  // namespace

std::expected<OpenDialogOptions, std::string> read_open_dialog_options(const nlohmann::json& args) {
  auto read = read_args<OpenDialogArgs>(args);
  if (!read) return std::unexpected(std::move(read.error()));
  auto filters = dialog_filters(std::move(read->filters));
  if (!filters) return std::unexpected(std::move(filters.error()));
  return OpenDialogOptions{.directory = read->directory.value_or(false),
                           .title = std::move(read->title),
                           .default_path = std::move(read->default_path),
                           .filters = std::move(*filters)};
}

std::expected<SaveDialogOptions, std::string> read_save_dialog_options(const nlohmann::json& args) {
  auto read = read_args<SaveDialogArgs>(args);
  if (!read) return std::unexpected(std::move(read.error()));
  auto filters = dialog_filters(std::move(read->filters));
  if (!filters) return std::unexpected(std::move(filters.error()));
  return SaveDialogOptions{.default_path = std::move(read->default_path), .filters = std::move(*filters)};
}

std::expected<MessageBoxOptions, std::string> read_message_box_options(const nlohmann::json& args) {
  auto read = read_args<MessageBoxArgs>(args);
  if (!read) return std::unexpected(std::move(read.error()));
  if (!read->message) return std::unexpected(std::string("`message` is required"));
  // Only an absent or null title gets the default; an empty one is kept as sent.
  MessageBoxOptions options{.message = std::move(*read->message), .title = read->title.value_or("Spokewright")};
  // The comparison is exact, so "Info" is refused as unknown.
  if (!read->kind || *read->kind == "info") {
    options.kind = MessageBoxKind::kInfo;
  } else if (*read->kind == "warning") {
    options.kind = MessageBoxKind::kWarning;
  } else {
    return std::unexpected(fmt::format("Unknown message kind `{}`", *read->kind));
  }
  return options;
}

std::string extension_pattern(std::string_view extension) {
  // Returned bare so that names without a dot match too; the loop below would escape the star and
  // match only a literal one.
  if (extension == "*") return "*";
  std::string pattern = "*.";
  // The unsigned type matters: isalpha, tolower and toupper are undefined for negative values,
  // which a plain char can hold for non-ASCII bytes. As an example, "mp3" becomes "*.[mM][pP]3".
  for (unsigned char c : extension) {
    if (std::isalpha(c) != 0) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      pattern += '\\';
      pattern += static_cast<char>(c);
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

// Works on the text alone; the caller finds out whether the path is an existing folder. "/a/b.txt"
// gives folder "/a" and name "b.txt", "b.txt" gives only a name, and "/a/b/" gives only the folder
// "/a/b".
DialogStart dialog_start(std::string_view default_path, bool names_existing_folder) {
  if (default_path.empty()) return {};
  if (names_existing_folder) return {std::string(default_path), std::nullopt};
  const std::filesystem::path path{std::string(default_path)};
  DialogStart start;
  // The root is its own parent, so "/" sets no folder here and, having no file name either, yields
  // an empty start unless the caller reports it as an existing folder.
  if (path.has_parent_path() && path.parent_path() != path) start.folder = path.parent_path().string();
  if (path.has_filename()) start.name = path.filename().string();
  return start;
}

}  // namespace spokewright::shell
