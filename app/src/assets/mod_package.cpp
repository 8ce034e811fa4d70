/*
 * Writes the visual-mod package as a zip to a temporary file and reads it back from disk to check
 * it. write_mod_package sends its entries through one ZipWriter into one buffered sink: an entry
 * is started by name, then given its bytes, and the archive has to be finished before the sink is
 * flushed. verify_mod_package opens the result anew, looks up names built by the same rule as in
 * writing, and parses the stored manifest. Failures come back as text for the caller, who also has
 * to deal with the temporary file, since nothing here removes it.
 */
#include "assets/mod_package.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "assets/zip_archive.hpp"
#include "lib/config.hpp"
#include "saving/database_paths.hpp"

namespace spokewright {
namespace {

// DepthCheckingSax's error text spells this number out again, so the two have to change together.
constexpr std::uint64_t kMaxNestingDepth = 128;
// read_file's cap: anything larger could not be stored without zip64 anyway.
constexpr std::uint64_t kMaxEntryInput = kZipMax32;

// An unknown profile is not an error: any other text, the empty one included, gets the last label.
std::string edition_label(const std::string& profile) {
  if (profile == "yrx-2025") return "YRX 2025";
  if (profile == "yrx-2026") return "YRX 2026";
  return "Velmora";
}

// A view, not a copy: the text has to outlive the span. write_mod_package keeps the manifest and
// the readme in named locals for this reason.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Counts nesting and stops the parser past the limit; the DOM is not built, only the form checked.
class DepthCheckingSax {
 public:
  // Stays empty until something fails; check_mod_manifest_json falls back to a general text when
  // the parse stops without one.
  std::string error;
  // Returning true tells the parser to go on. Values and keys don't affect the depth, so their
  // handlers do nothing else.
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(nlohmann::json::number_integer_t) { return true; }
  bool number_unsigned(nlohmann::json::number_unsigned_t) { return true; }
  bool number_float(nlohmann::json::number_float_t, const std::string&) { return true; }
  bool string(std::string&) { return true; }
  bool binary(nlohmann::json::binary_t&) { return true; }
  bool start_object(std::size_t) { return enter(); }
  bool key(std::string&) { return true; }
  bool end_object() { return leave(); }
  bool start_array(std::size_t) { return enter(); }
  bool end_array() { return leave(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& ex) {
    error = ex.what();
    return false;
  }

 private:
  // Objects and arrays share one counter: "[{" reaches depth 2. The 128th open container still
  // passes; the 129th returns false, which ends the parse before deeper input is read.
  bool enter() {
    if (++depth_ > kMaxNestingDepth) {
      error = "nesting deeper than 128 levels";
      return false;
    }
    return true;
  }
  bool leave() {
    --depth_;
    return true;
  }
  // Can't drop below zero, as the parser reports an end only for a container whose start it has
  // reported.
  std::uint64_t depth_ = 0;
};

// The step's message for an entry whose input is too large to be stored.
std::string input_too_large(const std::filesystem::path& path) {
  return "input file " + lossy_path_text(path) + " is 4 GiB or more, too large for a zip archive without zip64";
}

// The two message openings of one entry: "start" for a refused name or size, "write" for a system
// error while the bytes go out.
struct EntryTexts {
  const char* start;
  const char* write;
};

}  // namespace

// The ordered JSON type keeps the keys in the order of assignment, so moving a line here changes
// the stored file. dump throws on text that is not UTF-8, and the catch turns that into the error
// result.
std::expected<std::string, std::string> serialize_mod_manifest(const VisualModManifest& manifest) {
  try {
    nlohmann::ordered_json json;
    json["formatVersion"] = manifest.formatVersion;
    json["createdUnixMs"] = manifest.createdUnixMs;
    json["name"] = manifest.name;
    json["yrxProfile"] = manifest.yrxProfile;
    json["databaseFile"] = manifest.databaseFile;
    // The key is written even without a companion, with the value null.
    json["companionFile"] = manifest.companionFile ? nlohmann::ordered_json(*manifest.companionFile) : nullptr;
    json["pakFile"] = manifest.pakFile;
    // Set to an array first, so that an empty asset list is stored as [] and not left out.
    json["assets"] = nlohmann::ordered_json::array();
    for (const std::string& asset : manifest.assets) json["assets"].push_back(asset);
    return json.dump(2);
  } catch (const nlohmann::json::exception& ex) {
    return std::unexpected(std::string(ex.what()));
  }
}

std::string mod_package_readme(const VisualModManifest& manifest, const std::string& pak_file) {
  const std::string label = edition_label(manifest.yrxProfile);
  std::string text;
  auto line = [&](std::string_view content) {
    text += content;
    text += "\r\n";
  };
  line(manifest.name);
  line("");
  line("Created by Spokewright " + std::string(config::kVersion) + " for " + label + ".");
  line("");
  line("This package contains:");
  line("- Database/" + manifest.databaseFile);
  line("- Paks/" + pak_file);
  line("");
  line("Install the database in a " + label +
       " Mod folder and copy the PAK into YRX\\Content\\Paks. Keep the original game PAKs unchanged.");
  return text;
}

// Used for writing and for checking, so both sides agree on the name: "Sub\Mod.db" becomes
// "Database/Sub/Mod.db".
std::string mod_package_database_entry(const std::string& file_name) {
  std::string name = "Database/" + file_name;
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

std::expected<void, std::string> check_mod_manifest_json(std::string_view text) {
  DepthCheckingSax sax;
  bool ok = false;
  try {
    // The final true makes the parser insist on the end of the input after the value, so "{} x"
    // fails.
    ok = nlohmann::json::sax_parse(text, &sax, nlohmann::json::input_format_t::json, true);
  } catch (const nlohmann::json::exception& ex) {
    return std::unexpected(std::string(ex.what()));
  }
  if (!ok) return std::unexpected(sax.error.empty() ? std::string("malformed JSON") : sax.error);
  return {};
}

std::expected<void, std::string> write_mod_package(const std::filesystem::path& temp_path,
                                                   const std::filesystem::path& database_path,
                                                   const std::optional<std::filesystem::path>& companion_path,
                                                   const std::string& pak_file, std::span<const std::uint8_t> pak_bytes,
                                                   const VisualModManifest& manifest, FileSystem& files) {
  // One piece holding the whole PAK; the array lives until the call returns, which is as long as
  // the other overload uses it.
  const std::span<const std::uint8_t> pieces[] = {pak_bytes};
  return write_mod_package(temp_path, database_path, companion_path, pak_file, pieces, manifest, files);
}

std::expected<void, std::string> write_mod_package(const std::filesystem::path& temp_path,
                                                   const std::filesystem::path& database_path,
                                                   const std::optional<std::filesystem::path>& companion_path,
                                                   const std::string& pak_file,
                                                   std::span<const std::span<const std::uint8_t>> pak_pieces,
                                                   const VisualModManifest& manifest, FileSystem& files) {
  const std::string temp_text = lossy_path_text(temp_path);
  auto fd = create_zip_file(temp_path);
  if (!fd) return std::unexpected("Could not create " + temp_text + ": " + os_error_text(fd.error()));
  // The writer refers to the sink, so the sink is declared first and destroyed last.
  BufferedFileSink sink(std::move(*fd));
  ZipWriter zip(sink);

  auto fail = [](const char* text, std::string error) { return std::unexpected(text + std::move(error)); };
  // Expects the entry to have been started already. The size check comes before any byte is
  // written, so an input that is too large is reported under the "start" text.
  auto add_pieces = [&](std::span<const std::span<const std::uint8_t>> pieces,
                        EntryTexts texts) -> std::expected<void, std::string> {
    std::uint64_t size = 0;
    // The limit holds for the entry as a whole: two pieces of 3 GiB would each fit alone but make
    // 6 GiB together.
    for (const auto& piece : pieces) size += piece.size();
    if (auto fits = ZipWriter::check_input_size(size); !fits) return fail(texts.start, fits.error());
    if (auto written = zip.write_entry(pieces); !written) return fail(texts.write, os_error_text(written.error()));
    return {};
  };
  auto add = [&](std::span<const std::uint8_t> bytes, EntryTexts texts) -> std::expected<void, std::string> {
    const std::span<const std::uint8_t> pieces[] = {bytes};
    return add_pieces(pieces, texts);
  };
  // Starts the entry before reading, so a name the zip refuses is reported without loading the
  // file. The whole file is then held in memory until its entry is written.
  auto add_file = [&](const std::string& name, const std::filesystem::path& path,
                      EntryTexts texts) -> std::expected<void, std::string> {
    if (auto started = zip.start_entry(name); !started) return fail(texts.start, started.error());
    auto bytes = files.read_file(path, kMaxEntryInput);
    if (!bytes) {
      // EFBIG means the file exceeds the read cap, so it is reported as a limit of the archive and
      // not as a failed read.
      if (bytes.error().code == EFBIG) return fail(texts.start, input_too_large(path));
      return std::unexpected("Could not read " + lossy_path_text(path) + ": " + os_error_text(bytes.error()));
    }
    return add(*bytes, texts);
  };
  auto add_bytes = [&](const std::string& name, std::span<const std::uint8_t> bytes,
                       EntryTexts texts) -> std::expected<void, std::string> {
    if (auto started = zip.start_entry(name); !started) return fail(texts.start, started.error());
    return add(bytes, texts);
  };

  // Started before the manifest is serialized: when both steps would fail, the caller sees the
  // error about the entry.
  if (auto started = zip.start_entry("manifest.json"); !started) {
    return fail("Could not start mod manifest: ", started.error());
  }
  auto manifest_text = serialize_mod_manifest(manifest);
  if (!manifest_text) return fail("Could not serialize mod manifest: ", manifest_text.error());
  if (auto written =
          add(bytes_of(*manifest_text), {"Could not start mod manifest: ", "Could not write mod manifest: "});
      !written) {
    return written;
  }
  if (auto added = add_file(mod_package_database_entry(manifest.databaseFile), database_path,
                            {"Could not add database to mod package: ", "Could not write database to mod package: "});
      !added) {
    return added;
  }
  // Needs both the path to read and the name to store under; with only one of them the entry is
  // skipped without an error.
  if (companion_path && manifest.companionFile) {
    if (auto added = add_file(
            mod_package_database_entry(*manifest.companionFile), *companion_path,
            {"Could not add companion file to mod package: ", "Could not write companion file to mod package: "});
        !added) {
      return added;
    }
  }
  if (auto started = zip.start_entry("Paks/" + pak_file); !started) {
    return fail("Could not add visual PAK to mod package: ", started.error());
  }
  // The pieces go to the writer as they are, so the combined PAK never has to exist as one buffer.
  if (auto added = add_pieces(
          pak_pieces, {"Could not add visual PAK to mod package: ", "Could not write visual PAK to mod package: "});
      !added) {
    return added;
  }
  const std::string readme = mod_package_readme(manifest, pak_file);
  if (auto added =
          add_bytes("README.txt", bytes_of(readme),
                    {"Could not add installation instructions: ", "Could not write installation instructions: "});
      !added) {
    return added;
  }
  // The archive has to be completed first, because finishing still writes through the sink;
  // flushing earlier would leave those last bytes in the buffer.
  if (auto finished = zip.finish(); !finished) return fail("Could not finish mod package: ", finished.error());
  if (auto flushed = sink.flush(); !flushed) {
    return std::unexpected("Could not flush " + temp_text + ": " + os_error_text(flushed.error()));
  }
  return {};
}

std::expected<void, std::string> verify_mod_package(const std::filesystem::path& temp_path,
                                                    const std::string& database_file,
                                                    const std::optional<std::string>& companion_file,
                                                    const std::string& pak_file) {
  const std::string temp_text = lossy_path_text(temp_path);
  auto fd = open_regular_file(temp_path);
  if (!fd) return std::unexpected("Could not verify " + temp_text + ": " + os_error_text(fd.error()));
  // The size is asked of the open descriptor, not of the path, so it belongs to the very file that
  // is read below.
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0)
    return std::unexpected("Could not verify " + temp_text + ": " + os_error_text(errno));
  BufferedFileZipSource source(std::move(*fd), static_cast<std::uint64_t>(st.st_size));
  auto zip = ZipReader::open(source);
  if (!zip) return std::unexpected("Generated mod package is invalid: " + zip.error());

  // These names have to follow write_mod_package: an entry renamed there without a change here
  // makes every package fail the check.
  std::vector<std::string> required = {"manifest.json", mod_package_database_entry(database_file), "Paks/" + pak_file,
                                       "README.txt"};
  if (companion_file) required.push_back(mod_package_database_entry(*companion_file));
  for (const std::string& name : required) {
    if (auto found = zip->find(name); !found) {
      return std::unexpected("Generated mod package is missing " + name + ": " + found.error());
    }
  }
  // The inner lookup is dereferenced without a test because the loop above has just found this
  // name.
  auto data = zip->open_entry(**zip->find("manifest.json"));
  if (!data) return std::unexpected("Could not reopen mod manifest: " + data.error());
  auto bytes = zip->read_entry(*data, kModManifestMaxBytes);
  if (!bytes) return std::unexpected("Could not read mod manifest: " + bytes.error());
  // A view into bytes, which stays in scope until the parse is done.
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // Checks the form only: the values are not compared with the arguments or with the other
  // entries.
  if (auto parsed = check_mod_manifest_json(text); !parsed) {
    return std::unexpected("Generated mod manifest is invalid: " + parsed.error());
  }
  return {};
}

}  // namespace spokewright
