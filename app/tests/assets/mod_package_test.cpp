// The visual-mod package: manifest and README bytes, the archive as our reader and the system's zip
// tools see it, the verifier's checks and the writer's messages.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <spokewright_test/seed_corpus.hpp>

#include "asset_test_support.hpp"
#include "assets/mod_package.hpp"
#include "assets/zip_archive.hpp"
#include "zip_test_support.hpp"

namespace spokewright {
namespace {

using Bytes = std::vector<std::uint8_t>;
using spokewright_test::TempDir;
using testing::command_output;

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The stream closes on return, so the bytes are in the file before the next step opens it.
// Existing content is replaced.
void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty result instead of an error, so a caller sees the
// problem in its later checks.
Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The file names match those that Package creates and the tests expect inside the archive; change
// them together.
VisualModManifest sample_manifest() {
  VisualModManifest manifest;
  manifest.createdUnixMs = 1700000000123;
  manifest.name = "Team kits";
  manifest.yrxProfile = "yrx-2026";
  manifest.databaseFile = "career.mrd";
  manifest.companionFile = "career.mrq";
  manifest.pakFile = "team-kits_P.pak";
  manifest.assets = {"YRX/Content/Kits/T_A.uasset", "YRX/Content/Kits/T_B.uasset"};
  return manifest;
}

struct Package {
  // Declared first because the paths below are initialised from it, and members are initialised in
  // the order of declaration.
  TempDir dir;
  std::filesystem::path database = dir / "career.mrd";
  std::filesystem::path companion = dir / "career.mrq";
  // Just a name: nothing is created here, because the writer refuses a path that already exists.
  std::filesystem::path temp = dir / "out.tmp";
  // A long run of one letter compresses well, as does the database below, which suits the check
  // for deflated entries in the zipinfo listing.
  Bytes pak = text_bytes(std::string(30000, 'p'));
  Package() {
    write_file(database, text_bytes(std::string(10000, 'd')));
    write_file(companion, text_bytes("companion"));
  }
};

// Gives the names in the order in which the reader lists the entries. If the archive does not
// open, the test is marked as failed and the list is empty.
std::vector<std::string> entry_names(const std::filesystem::path& path) {
  const Bytes bytes = read_file(path);
  MemoryZipSource source(bytes);
  auto zip = ZipReader::open(source);
  // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
  // value.
  EXPECT_TRUE(zip.has_value());
  std::vector<std::string> names;
  if (zip) {
    for (const auto& entry : zip->entries()) names.push_back(entry.name);
  }
  return names;
}

TEST(ModPackage, ManifestAndReadmeBytes) {
  VisualModManifest manifest = sample_manifest();
  auto json = serialize_mod_manifest(manifest);
  ASSERT_TRUE(json.has_value());
  // Compares the whole text, which fixes the order of the keys, the two-space indent and the
  // missing line break at the end.
  EXPECT_EQ(*json,
            "{\n"
            "  \"formatVersion\": 1,\n"
            "  \"createdUnixMs\": 1700000000123,\n"
            "  \"name\": \"Team kits\",\n"
            "  \"yrxProfile\": \"yrx-2026\",\n"
            "  \"databaseFile\": \"career.mrd\",\n"
            "  \"companionFile\": \"career.mrq\",\n"
            "  \"pakFile\": \"team-kits_P.pak\",\n"
            "  \"assets\": [\n"
            "    \"YRX/Content/Kits/T_A.uasset\",\n"
            "    \"YRX/Content/Kits/T_B.uasset\"\n"
            "  ]\n"
            "}");
  // The README uses CRLF line ends and names the database and the PAK, but not the companion that
  // this manifest has.
  EXPECT_EQ(mod_package_readme(manifest, manifest.pakFile),
            "Team kits\r\n\r\nCreated by Spokewright 0.3.0 for YRX 2026.\r\n\r\nThis package contains:\r\n"
            "- Database/career.mrd\r\n- Paks/team-kits_P.pak\r\n\r\n"
            "Install the database in a YRX 2026 Mod folder and copy the PAK into YRX\\Content\\Paks. Keep the "
            "original game PAKs unchanged.\r\n");
  // A missing companion is written as null rather than left out, and an empty asset list stays on
  // one line.
  manifest.companionFile.reset();
  manifest.assets.clear();
  manifest.yrxProfile = "yrx-2025";
  json = serialize_mod_manifest(manifest);
  EXPECT_NE(json->find("\"companionFile\": null,\n"), std::string::npos);
  EXPECT_NE(json->find("\"assets\": []\n}"), std::string::npos);
  EXPECT_NE(mod_package_readme(manifest, "x.pak").find("for YRX 2025."), std::string::npos);
  // A profile that is neither of the two known ones must still give a readable text, with a
  // general name in both places.
  manifest.yrxProfile = "other";
  const std::string readme = mod_package_readme(manifest, "x.pak");
  EXPECT_NE(readme.find("for Velmora.\r\n"), std::string::npos);
  EXPECT_NE(readme.find("in a Velmora Mod folder"), std::string::npos);
  // The byte FF cannot occur in UTF-8, so the serializer has to report an error instead of writing
  // broken JSON.
  manifest.name = "bad \xff";
  auto bad = serialize_mod_manifest(manifest);
  ASSERT_FALSE(bad.has_value());
}

TEST(ModPackage, WritesTheLayoutThatZipToolsAccept) {
  Package p;
  const VisualModManifest manifest = sample_manifest();
  auto written = write_mod_package(p.temp, p.database, p.companion, manifest.pakFile, p.pak, manifest);
  // The message after << is evaluated only when the assertion fails, so error() is not called on a
  // result that holds a value.
  ASSERT_TRUE(written.has_value()) << written.error();
  spokewright_test::write_seed("zip_read", "package.zip", read_file(p.temp));
  // The order is part of the check: the manifest comes first and the README last.
  EXPECT_EQ(entry_names(p.temp),
            (std::vector<std::string>{"manifest.json", "Database/career.mrd", "Database/career.mrq",
                                      "Paks/team-kits_P.pak", "README.txt"}));
  auto verified = verify_mod_package(p.temp, manifest.databaseFile, manifest.companionFile, manifest.pakFile);
  EXPECT_TRUE(verified.has_value()) << verified.error();

  // Runs the system's zipinfo, which must be installed. Its error output is merged in so that it
  // appears in a failure message.
  const std::string listing = command_output("zipinfo " + p.temp.string() + " 2>&1");
  std::istringstream lines(listing);
  std::string line;
  std::vector<std::string> listed;
  while (std::getline(lines, line)) {
    // Keeps the lines that begin with a file's or a folder's permissions and drops the header and
    // the totals. Folder lines are kept on purpose: they would fail the next check, as the package
    // must hold no folder entries.
    if (line.rfind("-rw", 0) == 0 || line.rfind("d", 0) == 0) {
      listed.push_back(line);
      EXPECT_EQ(line.rfind("-rw-r--r--", 0), 0u) << line;
      EXPECT_NE(line.find(" unx "), std::string::npos) << line;
      EXPECT_NE(line.find(" defN "), std::string::npos) << line;
      // A fixed time stamp, the earliest that the zip format can hold, keeps the clock out of the
      // entries.
      EXPECT_NE(line.find(" 80-Jan-01 00:00 "), std::string::npos) << line;
    }
  }
  // Must be fatal, because the next line reads the fifth element.
  ASSERT_EQ(listed.size(), 5u) << listing;
  EXPECT_NE(listed[4].find("README.txt"), std::string::npos);
  const std::string test = command_output("unzip -t " + p.temp.string() + " 2>&1");
  EXPECT_NE(test.find("No errors detected"), std::string::npos) << test;
  // The error output is not merged here, since the result has to equal the content of the entry
  // exactly.
  EXPECT_EQ(command_output("unzip -p " + p.temp.string() + " Database/career.mrq"), "companion");
}

TEST(ModPackage, CompanionNeedsBothThePathAndTheManifestName) {
  Package p;
  VisualModManifest manifest = sample_manifest();
  // Path without a manifest name, and the reverse: neither adds the entry.
  manifest.companionFile.reset();
  ASSERT_TRUE(write_mod_package(p.temp, p.database, p.companion, manifest.pakFile, p.pak, manifest).has_value());
  EXPECT_EQ(entry_names(p.temp).size(), 4u);
  // The verifier looks for the companion only when it is given a name for it, so nullopt matches
  // the package without one.
  EXPECT_TRUE(verify_mod_package(p.temp, manifest.databaseFile, std::nullopt, manifest.pakFile).has_value());
  manifest.companionFile = "career.mrq";
  // The package of the first half has to go, or the second write would be refused because the file
  // exists.
  std::filesystem::remove(p.temp);
  ASSERT_TRUE(write_mod_package(p.temp, p.database, std::nullopt, manifest.pakFile, p.pak, manifest).has_value());
  EXPECT_EQ(entry_names(p.temp).size(), 4u);
  // Here the manifest names a companion that the archive lacks, and the verifier reports the full
  // entry path it looked for.
  auto missing = verify_mod_package(p.temp, manifest.databaseFile, manifest.companionFile, manifest.pakFile);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Generated mod package is missing Database/career.mrq: no such entry in the archive");
  // The README never lists the companion.
  EXPECT_EQ(command_output("unzip -p " + p.temp.string() + " README.txt").find("mrq"), std::string::npos);
}

TEST(ModPackage, BackslashesInTheDatabaseNameBecomeSlashes) {
  Package p;
  VisualModManifest manifest = sample_manifest();
  // The escape stands for one backslash, as in a Windows path.
  manifest.databaseFile = "a\\career.mrd";
  manifest.companionFile.reset();
  ASSERT_TRUE(write_mod_package(p.temp, p.database, std::nullopt, manifest.pakFile, p.pak, manifest).has_value());
  // Index 1 is the database, right after the manifest.
  EXPECT_EQ(entry_names(p.temp)[1], "Database/a/career.mrd");
  // The verifier gets the name with the backslash, so it has to turn it into the same entry path
  // as the writer does.
  EXPECT_TRUE(verify_mod_package(p.temp, manifest.databaseFile, std::nullopt, manifest.pakFile).has_value());
}

// A package whose manifest holds MANIFEST, with the other three entries in place.
void write_with_manifest(const std::filesystem::path& path, const Bytes& manifest) {
  // The verifier test calls this again and again with the same path, so the package of the
  // previous round is removed first.
  std::filesystem::remove(path);
  auto fd = create_zip_file(path);
  // A failed ASSERT leaves this helper but not the test that called it, which then goes on with
  // whatever is on disk.
  ASSERT_TRUE(fd.has_value());
  BufferedFileSink sink(std::move(*fd));
  ZipWriter zip(sink);
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, Bytes>>{
           {"manifest.json", manifest}, {"Database/d.mrd", {1}}, {"Paks/p.pak", {2}}, {"README.txt", {3}}}) {
    ASSERT_TRUE(zip.start_entry(name).has_value());
    ASSERT_TRUE(zip.write_entry(bytes).has_value());
  }
  ASSERT_TRUE(zip.finish().has_value());
  // finish() writes through a buffering sink, so without this flush the end of the archive could
  // be missing from the file when it is read.
  ASSERT_TRUE(sink.flush().has_value());
}

TEST(ModPackage, VerifierChecksTheManifestForm) {
  TempDir dir;
  const auto path = dir / "p.zip";
  // nested(2) gives [[]], so the depth is the number of opening brackets.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  struct Case {
    std::string manifest;
    const char* prefix;  // empty: passes
  };
  // The cases lie on both sides of each limit: 128 levels pass and 129 do not, and the last one is
  // a single byte over the size limit. Any JSON value passes, not just an object, but nothing
  // except white space may follow it.
  const std::vector<Case> cases = {
      {"{}", ""},
      {" [1, \"x\"] \n\t", ""},
      {nested(128), ""},
      {nested(129), "Generated mod manifest is invalid: nesting deeper than 128 levels"},
      {"{} x", "Generated mod manifest is invalid: "},
      {"", "Generated mod manifest is invalid: "},
      {std::string(kModManifestMaxBytes + 1, ' '), "Could not read mod manifest: manifest.json holds"},
  };
  for (const auto& c : cases) {
    write_with_manifest(path, text_bytes(c.manifest));
    auto verified = verify_mod_package(path, "d.mrd", std::nullopt, "p.pak");
    if (std::string_view(c.prefix).empty()) {
      EXPECT_TRUE(verified.has_value()) << verified.error();
    } else {
      ASSERT_FALSE(verified.has_value()) << c.prefix;
      // rfind with position 0 is a test for a prefix; the rest of the message comes from the
      // parser or carries sizes, and is left open.
      EXPECT_EQ(verified.error().rfind(c.prefix, 0), 0u) << verified.error();
    }
  }
  // A manifest whose CRC does not match.
  write_with_manifest(path, text_bytes("{}"));
  Bytes bytes = read_file(path);
  bytes[14] ^= 1;  // the local header's CRC is not read; flip the central one
  // With no archive comment the end record is the last 22 bytes, and the offset of the central
  // directory starts 6 bytes before the end of the file. Reading its two low bytes is enough
  // because this archive is far smaller than 64 KiB.
  const std::size_t directory = bytes[bytes.size() - 6] | (bytes[bytes.size() - 5] << 8);
  // The CRC lies 16 bytes into a central directory entry, and the first entry is manifest.json.
  // Flipping one bit leaves the data readable but makes the comparison fail.
  bytes[directory + 16] ^= 1;
  write_file(path, bytes);
  auto crc = verify_mod_package(path, "d.mrd", std::nullopt, "p.pak");
  ASSERT_FALSE(crc.has_value());
  EXPECT_EQ(crc.error(), "Could not read mod manifest: the data of manifest.json does not match its CRC");
}

TEST(ModPackage, FailureMessages) {
  Package p;
  const VisualModManifest manifest = sample_manifest();
  // The parent folder does not exist, and the expected error shows that the writer does not create
  // it.
  const auto nowhere = p.dir / "missing" / "out.tmp";
  auto created = write_mod_package(nowhere, p.database, p.companion, manifest.pakFile, p.pak, manifest);
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error(), "Could not create " + nowhere.string() + ": No such file or directory (os error 2)");

  // The temporary name is the caller's to clear: anything left there is refused, never truncated.
  write_file(p.temp, text_bytes("left"));
  auto left = write_mod_package(p.temp, p.database, p.companion, manifest.pakFile, p.pak, manifest);
  ASSERT_FALSE(left.has_value());
  EXPECT_EQ(left.error(), "Could not create " + p.temp.string() + ": File exists (os error 17)");
  std::filesystem::remove(p.temp);

  const auto gone = p.dir / "gone.mrd";
  auto read = write_mod_package(p.temp, gone, p.companion, manifest.pakFile, p.pak, manifest);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), "Could not read " + gone.string() + ": No such file or directory (os error 2)");
  // The failed call may have left its output behind, which would turn the next expected error into
  // "File exists".
  std::filesystem::remove(p.temp);
  // A folder stands in for the companion: opening it for reading can succeed, and it is the read
  // that then fails.
  auto companion = write_mod_package(p.temp, p.database, p.dir.path(), manifest.pakFile, p.pak, manifest);
  ASSERT_FALSE(companion.has_value());
  EXPECT_EQ(companion.error().rfind("Could not read " + p.dir.path().string() + ": Is a directory", 0), 0u);

  auto verify_missing = verify_mod_package(p.dir / "none.tmp", "a", std::nullopt, "b");
  ASSERT_FALSE(verify_missing.has_value());
  EXPECT_EQ(verify_missing.error(),
            "Could not verify " + (p.dir / "none.tmp").string() + ": No such file or directory (os error 2)");
  // Longer than the 22 bytes of an end record, so the refusal is due to the missing signature and
  // not to the length.
  write_file(p.temp, text_bytes("not a zip at all, but long enough for an end record"));
  auto invalid = verify_mod_package(p.temp, "a", std::nullopt, "b");
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error(), "Generated mod package is invalid: not a zip archive (no end record)");
}

}  // namespace
}  // namespace spokewright
