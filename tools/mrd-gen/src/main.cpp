// mrd-gen: writes a synthetic MRD database and its .mrq companion from a seed.
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fixtures/profile_fixtures.hpp"
#include "mrd_gen/generator.hpp"
#include "profiles/profile.hpp"
#include "yrx_mrd/writer.hpp"

namespace {

// The text repeats the preset sizes, the default seed and the row limit as plain words, so a
// change to the presets or to the checks in main has to be made here too.
constexpr std::string_view kHelp = R"(Usage: mrd-gen --output PATH [options]
Writes a synthetic MRD database to PATH and its companion beside it (PATH with
the extension ".mrq"). The database has the generic shape: tables "GEN_table_N"
whose column 0 is an Integer "id" and whose other columns cycle through every
data type (Integer, Float, Text, Boolean, Byte, Short, Float list,
Integer list). The same options and seed always give the same bytes.

Options:
  -o, --output PATH   the database file to write (required); existing files are
                      replaced, missing folders created
  --seed N            seed of the values (default 1)
  --scale NAME        small (3 tables, 9 columns, 50 rows; the default),
                      medium (12, 24, 20000) or large (24, 40, 200000)
  --tables N          number of tables (overrides the scale)
  --columns N         columns per table, "id" included (overrides the scale)
  --rows N            rows per table, at most 4294967295 (overrides the scale)
  --profile ID        an edition-shaped database instead: yrx-2025 or yrx-2026.
                      Every profiled table and column, references drawn from
                      their targets, full workspace records; at --scale small,
                      medium or large it holds 60, 3000 or 30000 cyclists
  --cyclists N        cyclists of a profile-shaped database (overrides the
                      scale)
  --fault NAME        with --profile, put one known fault in: broken-reference,
                      duplicate-id, nan or missing-team (may be given more than
                      once); without it the database has no health issue
  --drop-table NAME   leave out the first table named NAME
  --add-column TABLE.NAME
                      append an Integer column NAME holding 0 in every row to
                      the first table named TABLE. Both may be given more than
                      once and apply in the order given, to the generic and the
                      --profile shapes alike, so that a second database differs
                      in its schema; a TABLE that is not there is a usage error
  -h, --help          show this text
)";

// Takes the whole of TEXT or nothing: from_chars stops at the first character that does not fit,
// and the end check then refuses the rest. "12x" stops at the x and fails, and a value too large
// for T fails through ec. OUT may already hold the 12 of "12x", so callers must not use it after a
// false.
template <typename T>
bool parse_number(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc{} && end == text.data() + text.size();
}

// strerror + " (os error N)", as the program words a system error.
std::string os_error_text(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

// Writes BYTES through a temporary file beside PATH, so PATH is never left half written; missing
// folders on the way are created. A failure names PATH (not the temporary file) and the system's
// reason.
bool write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  // Gives back false so that an error branch can report and leave in one statement. The code comes
  // in as an argument because later calls may overwrite errno.
  const auto fail = [&](int code) {
    fmt::print(stderr, "mrd-gen: could not write {}: {}\n", path.string(), os_error_text(code));
    return false;
  };
  // A bare name such as "db.mrd" has no parent, so there is no folder to create.
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    // The error code decides, not the return value, which is also false when the folders already
    // exist.
    if (ec) return fail(ec.value());
  }
  // The += appends to the file name itself: "out/db.mrd" in process 123 becomes
  // "out/db.mrd.123.tmp". Staying in the same folder keeps the rename below within one file
  // system, and the process id keeps two runs at the same time apart.
  std::filesystem::path temp = path;
  temp += fmt::format(".{}.tmp", ::getpid());
  // O_TRUNC empties a leftover of the same name, so no old bytes can trail the new ones.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(errno);
  // Used once the temporary file exists. Its argument is evaluated before the body runs, so unlink
  // cannot change the errno that gets reported.
  const auto fail_removing_temp = [&](int code) {
    ::unlink(temp.c_str());
    return fail(code);
  };
  // One write may take fewer bytes than asked, so DONE moves on by what was accepted. An empty
  // BYTES skips the loop and gives an empty file.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted call wrote nothing; the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since close may set errno itself.
      const int code = errno;
      ::close(fd);
      return fail_removing_temp(code);
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so this has to succeed before the file
  // takes its final name.
  if (::close(fd) != 0) return fail_removing_temp(errno);
  // The rename swaps in the finished file in one step, replacing an existing one. It fails if PATH
  // is a folder, and the temporary file is then removed.
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail_removing_temp(errno);
  return true;
}

// Gives 2 for a command the tool refuses; main gives 1 when serializing or writing fails.
int usage_error(std::string_view message) {
  fmt::print(stderr, "mrd-gen: {}\nTry 'mrd-gen --help'.\n", message);
  return 2;
}

}  // namespace

// Works in a fixed order: read all options, build the database, apply the edits, serialize both
// files, then write. A refusal at any earlier step therefore leaves the disk untouched.
int main(int argc, char** argv) {
  std::filesystem::path output;
  std::uint64_t seed = 1;
  mrd_gen::GenericScale scale = *mrd_gen::scale_preset("small");
  // Kept apart from SCALE until parsing ends, so an override wins wherever it stands: "--rows 10
  // --scale large" still gives 10 rows. Being optional, they also show whether the option was
  // given, which the --profile branch needs.
  std::optional<std::uint32_t> tables, columns;
  std::optional<std::uint64_t> rows;
  std::string_view scale_name = "small";
  std::string_view profile_id;
  std::optional<std::uint64_t> cyclists;
  spokewright::fixtures::FixtureFaults faults;
  // The views point into argv, which lives as long as main does.
  struct SchemaEdit {
    std::string_view table;
    std::optional<std::string_view> added_column;  // none: drop the table
  };
  std::vector<SchemaEdit> edits;

  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      fmt::print("{}", kHelp);
      return 0;
    }
    // Every option but help takes a value, so this comes before the option is even recognised;
    // hence the wording that covers both cases.
    if (i + 1 >= argc) return usage_error(fmt::format("unknown option or missing value: {}", arg));
    const std::string_view value = argv[++i];
    bool ok = true;
    if (arg == "-o" || arg == "--output") {
      output = std::string(value);
    } else if (arg == "--seed") {
      ok = parse_number(value, seed);
    } else if (arg == "--scale") {
      auto preset = mrd_gen::scale_preset(value);
      if (!preset) return usage_error(fmt::format("unknown scale: {}", value));
      scale = *preset;
      scale_name = value;
    } else if (arg == "--tables") {
      // emplace engages the optional and hands its number to the parser. A failed parse leaves it
      // engaged, but the shared check below ends the run.
      ok = parse_number(value, tables.emplace());
    } else if (arg == "--columns") {
      ok = parse_number(value, columns.emplace());
    } else if (arg == "--rows") {
      // Parsed as 64 bits and then compared: 4294967295 passes, 4294967296 is refused.
      ok = parse_number(value, rows.emplace()) && *rows <= 0xFFFFFFFFu;
    } else if (arg == "--profile") {
      profile_id = value;
    } else if (arg == "--cyclists") {
      ok = parse_number(value, cyclists.emplace()) && *cyclists >= 1 && *cyclists <= 10'000'000;
    } else if (arg == "--fault") {
      if (value == "broken-reference") {
        faults.broken_reference = true;
      } else if (value == "duplicate-id") {
        faults.duplicate_id = true;
      } else if (value == "nan") {
        faults.non_finite_float = true;
      } else if (value == "missing-team") {
        faults.missing_team = true;
      } else {
        return usage_error(fmt::format("unknown fault: {}", value));
      }
    } else if (arg == "--drop-table") {
      ok = !value.empty();
      edits.push_back({value, std::nullopt});
    } else if (arg == "--add-column") {
      // Splits at the first dot, so "a.b.c" means table "a" and column "b.c". The npos test is
      // needed because npos + 1 wraps to 0 and would pass the last comparison. For "GEN_table_0."
      // the dot is at 11 and the size is 12, so the empty column name is refused.
      const std::size_t dot = value.find('.');
      ok = dot != std::string_view::npos && dot > 0 && dot + 1 < value.size();
      if (ok) edits.push_back({value.substr(0, dot), value.substr(dot + 1)});
    } else {
      return usage_error(fmt::format("unknown option: {}", arg));
    }
    if (!ok) return usage_error(fmt::format("invalid value for {}: {}", arg, value));
  }
  if (output.empty()) return usage_error("--output is required");
  if (tables) scale.tables = *tables;
  if (columns) scale.columns = *columns;
  if (rows) scale.rows = *rows;

  yrx_mrd::MrdDatabase db;
  if (!profile_id.empty()) {
    const spokewright::GameProfile* profile = nullptr;
    for (const auto& candidate : spokewright::game_profiles())
      if (candidate.id == profile_id) profile = &candidate;
    if (profile == nullptr) return usage_error(fmt::format("unknown profile: {}", profile_id));
    if (tables || columns || rows) return usage_error("--tables, --columns and --rows do not apply to --profile");
    using spokewright::fixtures::FixtureScale;
    // Any name but "large" and "medium" ends as kSmall, so a further preset would need its own
    // branch here.
    const FixtureScale fixture_scale = scale_name == "large"    ? FixtureScale::kLarge
                                       : scale_name == "medium" ? FixtureScale::kMedium
                                                                : FixtureScale::kSmall;
    spokewright::fixtures::ProfileFixtureOptions options;
    options.cyclists =
        cyclists ? static_cast<std::size_t>(*cyclists) : spokewright::fixtures::fixture_cyclists(fixture_scale);
    options.seed = seed;
    options.faults = faults;
    db = spokewright::fixtures::build_profile_database(*profile, options);
  } else {
    if (cyclists || faults.broken_reference || faults.duplicate_id || faults.non_finite_float || faults.missing_team)
      return usage_error("--cyclists and --fault need --profile");
    db = mrd_gen::build_database(mrd_gen::generic_shape(scale), seed);
  }
  // Each edit sees the result of those before it, so dropping the only table of a name twice fails
  // the second time.
  for (const SchemaEdit& edit : edits) {
    const bool done = edit.added_column ? mrd_gen::add_column(db, edit.table, *edit.added_column)
                                        : mrd_gen::drop_table(db, edit.table);
    if (!done) return usage_error(fmt::format("no table named {}", edit.table));
  }
  auto bytes = yrx_mrd::write_database(db);
  if (!bytes) {
    fmt::print(stderr, "mrd-gen: could not serialize the database: {}\n", bytes.error());
    return 1;
  }
  // Built after the edits, so it describes the tables as the main file holds them.
  auto companion = yrx_mrd::write_database(mrd_gen::build_companion(db));
  if (!companion) {
    fmt::print(stderr, "mrd-gen: could not serialize the companion: {}\n", companion.error());
    return 1;
  }
  std::filesystem::path companion_path = output;
  companion_path.replace_extension(".mrq");
  // With "db.mrq" as output both paths would be the same, and the second write would replace the
  // database.
  if (companion_path == output) return usage_error("the output must not end in .mrq");
  // The database goes first; if it fails, the companion is not attempted. If only the companion
  // fails, the new database stays in place.
  if (!write_file(output, *bytes) || !write_file(companion_path, *companion)) return 1;
  fmt::print("{} ({} bytes), {} ({} bytes)\n", output.string(), bytes->size(), companion_path.string(),
             companion->size());
  return 0;
}
