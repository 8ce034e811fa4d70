// The library scan as the page calls it: real MRD files, the real reader and edition detection.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>
#include <spokewright_test/seed_corpus.hpp>

#include "fixtures/profile_fixtures.hpp"
#include "lib/dispatcher.hpp"
#include "profiles/profile.hpp"
#include "program/command_bodies.hpp"
#include "yrx_mrd/writer.hpp"

namespace spokewright {
namespace {

using spokewright_test::TempDir;

// Binary mode keeps the bytes unchanged on hosts that would otherwise translate line endings.
void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs the command through the dispatcher, with JSON text in and out, on a folder holding one
// generated database and one three-byte file. The broken file must still get an entry, marked
// invalid with an error text, and must not spoil the answer for the other.
TEST(ScanDatabaseLibraryCommand, FindsRealDatabasesWithTheirEditionAndRefusesBrokenOnes) {
  TempDir dir;
  const GameProfile* profile_2026 = nullptr;
  for (const auto& p : game_profiles())
    if (p.id == "yrx-2026") profile_2026 = &p;
  ASSERT_NE(profile_2026, nullptr);
  const auto db = fixtures::build_profile_database(*profile_2026, {.cyclists = 8, .seed = 3});
  auto bytes = yrx_mrd::write_database(db);
  ASSERT_TRUE(bytes) << bytes.error();
  write_bytes(dir / "Career.mrd", *bytes);
  write_bytes(dir / "broken.mrd", {1, 2, 3});

  AppState state;
  Dispatcher dispatcher(make_command_table(), state, 2);
  // The command's argument sits under the key "request". The lists other than roots are sent as
  // explicit empty arrays.
  nlohmann::json request{{"request",
                          {{"roots", {dir.path().string()}},
                           {"recentPaths", nlohmann::json::array()},
                           {"editedPaths", nlohmann::json::array()},
                           {"configuredInstallations", nlohmann::json::array()}}}};
  auto answer = dispatcher.call("scan_database_library", request.dump());
  ASSERT_TRUE(answer) << answer.error();
  const auto result = nlohmann::json::parse(*answer);

  // These point into result, so result has to outlive them. Entries are found by file name because
  // the test makes no claim about their order.
  const nlohmann::json* career = nullptr;
  const nlohmann::json* broken = nullptr;
  for (const auto& entry : result["entries"]) {
    if (entry["fileName"] == "Career.mrd") career = &entry;
    if (entry["fileName"] == "broken.mrd") broken = &entry;
  }
  ASSERT_NE(career, nullptr) << result.dump(2);
  EXPECT_EQ((*career)["valid"], true);
  EXPECT_EQ((*career)["profileId"], "yrx-2026");
  // The count is compared with the database that was written, so it has to come from reading the
  // file.
  EXPECT_EQ((*career)["tableCount"], db.tables.size());
  ASSERT_NE(broken, nullptr);
  EXPECT_EQ((*broken)["valid"], false);
  EXPECT_TRUE((*broken)["error"].is_string());
}

}  // namespace
}  // namespace spokewright
