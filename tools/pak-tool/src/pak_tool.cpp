/*
 * Lists a PAK archive or copies one entry's bytes to the output stream. run settles the command
 * line first, so a bad one is refused before any file is touched; then it opens the stream, parses
 * the archive from it and writes the result. Each step that can fail ends in fail, which flattens
 * the message and yields status 1.
 */
#include "pak_tool.hpp"

#include <fmt/format.h>

#include <string>

#include "pak/pak.hpp"

namespace pak_tool {
namespace {

constexpr std::string_view kUsage = "usage: pak-tool list FILE | pak-tool cat FILE PATH";

constexpr std::string_view kHelp =
    "Reads a PAK archive. \"list\" prints its version, its mount point and a line\n"
    "for each entry (path, size, compression); \"cat\" writes the bytes of the entry\n"
    "at PATH to standard output. A failure is one line on standard error, status 1.\n";

// The attempt log of a failed open spans several lines; the tool reports on one.
std::string one_line(std::string_view text) {
  std::string line;
  for (char c : text) {
    // A newline becomes "; " unless nothing precedes it or a space does, so "a\n\nb" gives "a; b".
    // The separator a final newline leaves is trimmed after the loop.
    if (c == '\n') {
      if (!line.empty() && line.back() != ' ') line += "; ";
    } else {
      line.push_back(c);
    }
  }
  while (!line.empty() && (line.back() == ' ' || line.back() == ';')) line.pop_back();
  return line;
}

int fail(std::ostream& err, std::string_view text) {
  err << one_line(text) << '\n';
  return 1;
}

std::string method_text(const pak::PakArchive& archive, const pak::PakEntry& entry) {
  if (!entry.compression_slot) return "stored";
  const auto slot = *entry.compression_slot;
  // The slot number comes from the entry, so it is checked against the table before indexing. With
  // two slots, index 2 prints "slot 2 (unnamed)", as does a slot that holds no method.
  if (slot < archive.compression_slots.size() && archive.compression_slots[slot])
    return std::string(pak::compression_method_name(*archive.compression_slots[slot]));
  return fmt::format("slot {} (unnamed)", slot);
}

}  // namespace

int run(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    out << kUsage << '\n' << kHelp;
    return 0;
  }
  // It takes no options: one given is named rather than read as a file or an entry.
  for (const std::string_view arg : args) {
    // Help counts only as the sole argument: "list --help" ends here.
    if (arg.starts_with('-')) return fail(err, fmt::format("unknown option: {}; {}", arg, kUsage));
  }
  const bool list = args.size() == 2 && args[0] == "list";
  const bool cat = args.size() == 3 && args[0] == "cat";
  if (!list && !cat) return fail(err, kUsage);

  auto stream = pak::FileStream::open(std::string(args[1]));
  if (!stream) return fail(err, stream.error().text());
  auto archive = pak::open_pak_archive(*stream);
  if (!archive) return fail(err, archive.error().text());

  if (list) {
    out << "version: " << pak::format_pak_version(archive->version) << '\n';
    out << "mount point: " << archive->mount_point << '\n';
    for (const auto& [path, entry] : archive->entries)
      out << fmt::format("{}\t{}\t{}\n", path, entry.uncompressed_size, method_text(*archive, entry));
  } else {
    // The entry is read through the same stream the archive was parsed from, so that stream must
    // stay open until here.
    auto bytes = pak::read_pak_file(*archive, *stream, args[2]);
    if (!bytes) return fail(err, bytes.error().text());
    out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  }
  // Buffered output may fail only when it is flushed, so the state is tested afterwards.
  out.flush();
  if (!out) return fail(err, "io error: cannot write to standard output");
  return 0;
}

}  // namespace pak_tool
