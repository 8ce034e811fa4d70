/*
 * Runs a Dispatcher through its JSON interface and checks the exact text or error that comes back.
 * A test creates an AppState, usually puts small bodies into a CommandTable, and moves that table
 * into the Dispatcher, so bodies must be set before then. `call` hands the outcome straight back,
 * while `invoke` returns whether the command was accepted and passes the outcome to a callback.
 * The state is declared ahead of the dispatcher in each test, so it is destroyed after it.
 */
#include "lib/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace spokewright {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// The check is non-fatal because ASSERT macros need a function returning void. On failure the
// caller gets a null Json; indexing that by key yields null again, so the caller's comparison
// fails instead of crashing.
Json ok_json(const CommandOutcome& outcome) {
  EXPECT_TRUE(outcome.has_value()) << (outcome ? "" : outcome.error());
  return outcome ? Json::parse(*outcome) : Json();
}

// BlockingBodyDoesNotStallOtherCommands relies on this: one worker sits in the scan while another
// has to answer.
TEST(DispatcherTest, RunsOnAtLeastFourWorkers) {
  AppState state;
  Dispatcher dispatcher(CommandTable{}, state);
  EXPECT_GE(dispatcher.workers(), 4u);
}

TEST(DispatcherTest, UnknownNameRunsNothing) {
  AppState state;
  Dispatcher dispatcher(CommandTable{}, state);
  bool replied = false;
  // Refusal is the return value alone and the callback is dropped unrun, so a caller that gets
  // false must not wait for an answer. `call` has no such flag and reports an unknown name as
  // error text.
  EXPECT_FALSE(dispatcher.invoke("Get_health_report", "{}", [&](CommandOutcome) { replied = true; }));
  auto outcome = dispatcher.call("nope", "{}");
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "Unknown command `nope`");
  EXPECT_FALSE(replied);
}

TEST(DispatcherTest, TableBodyGetsArgumentsInOrderAndResultKeepsDeclaredKeyOrder) {
  AppState state;
  CommandTable table;
  // Atomic because bodies run on the dispatcher's workers while the test thread reads the count.
  std::atomic<int> calls{0};
  table.set_body<cmd::GetTablePage>([&](std::uint64_t table_index, std::uint64_t offset, std::uint64_t limit,
                                        std::optional<std::string> search, std::vector<TableFilterInput> filters,
                                        FilterMode mode, std::vector<TableSortInput> sort,
                                        AppState&) -> std::expected<TablePage, std::string> {
    ++calls;
    TablePage page;
    page.table_index = table_index;
    page.offset = offset;
    page.source_rows = limit;
    page.table_name = search.value_or("<none>");
    // Weighting by ten keeps the two list lengths apart in one number: no filters and one sort
    // entry give 0 * 10 + 1 = 1, while one filter and no sort would give 10.
    page.total_rows = filters.size() * 10 + sort.size();
    page.table_display_name = mode == FilterMode::kAny ? "any" : "all";
    return page;
  });
  Dispatcher dispatcher(std::move(table), state);

  auto page = dispatcher.call(
      "get_table_page",
      R"({"tableIndex":3,"offset":40,"limit":20,"filters":[],"filterMode":"any","sort":[[0,"ascending"]]})");
  ASSERT_TRUE(page.has_value()) << page.error();
  // Compared as raw text, since parsing into Json would sort the keys and hide a change in their
  // order.
  EXPECT_EQ(
      *page,
      R"({"tableIndex":3,"tableName":"<none>","tableDisplayName":"any","sourceRows":20,"totalRows":1,"offset":40,)"
      R"("columns":[],"rows":[]})");
  // The first request leaves `search` out and this one sends null; both reach the body as an empty
  // optional.
  EXPECT_EQ(ok_json(dispatcher.call(
                "get_table_page",
                R"({"tableIndex":3,"offset":0,"limit":20,"search":null,"filters":[],"filterMode":"all","sort":[]})"))
                ["tableName"],
            "<none>");

  // A refused argument never reaches the body.
  const int before = calls;
  // A negative, a fractional and a quoted number are all refused for an unsigned argument.
  // `offset` is wrong as well, yet the error must name `tableIndex`, so the first bad argument in
  // declared order is the one reported.
  for (const char* bad : {R"("tableIndex":-1)", R"("tableIndex":2.5)", R"("tableIndex":"3")"}) {
    auto refused =
        dispatcher.call("get_table_page", std::string("{") + bad +
                                              R"(,"offset":"x","limit":20,"filters":[],"filterMode":"all","sort":[]})");
    ASSERT_FALSE(refused.has_value());
    // With a start position of 0, rfind can match only at the very beginning, so this is a prefix
    // test that leaves the rest of the message free.
    EXPECT_EQ(refused.error().rfind("Invalid argument `tableIndex` of command `get_table_page`: ", 0), 0u)
        << refused.error();
  }
  EXPECT_EQ(calls, before);
}

TEST(DispatcherTest, ResultShapes) {
  AppState state;
  CommandTable table;
  table.set_body<cmd::UpdateCellsBatch>([](std::vector<CellUpdateInput> updates, AppState&) {
    std::vector<BatchCellResult> out;
    // The suffix shows how `restore` was decoded: true gives "=", while a missing or null value
    // gives "!".
    for (const auto& u : updates)
      out.push_back({u.table_index, u.row_index, u.column_index, u.value + (u.restore.value_or(false) ? "=" : "!"),
                     std::nullopt, std::nullopt});
    return std::expected<std::vector<BatchCellResult>, std::string>(std::move(out));
  });
  // A body may leave out the AppState parameter, as here. The empty expected holds a monostate,
  // which is written as null.
  table.set_body<cmd::RemoveAssetOverride>(
      [](std::string, std::string) { return std::expected<std::monostate, std::string>(); });
  table.set_body<cmd::GetAssetOverride>(
      [](std::string asset_id, std::string, AppState&) -> std::expected<std::optional<AssetOverride>, std::string> {
        // This is a success holding an empty optional, not an error, so the caller sees null.
        if (asset_id == "none") return std::nullopt;
        return AssetOverride{"/o/TeamLogo/a.png", "data:image/png;base64,", 64, 32, false};
      });
  table.set_body<cmd::ExportUnrealAssetPng>([](std::string, std::string destination, AppState&) {
    return std::expected<std::string, std::string>(destination + ".png");
  });
  table.set_body<cmd::RemoveAssetMod>([](std::string, AppState&) {
    return std::expected<std::string, std::string>(std::unexpected("Open a database first"));
  });
  Dispatcher dispatcher(std::move(table), state);

  // A record may arrive as an array in field order or as an object with named keys. In array form
  // the trailing optional can be absent, null or set, which the first three updates cover in turn.
  EXPECT_EQ(
      dispatcher
          .call("update_cells_batch", R"({"updates":[[0,1,2,"a"],[0,1,3,"c",null],[0,1,4,"d",true],)"
                                      R"({"tableIndex":3,"rowIndex":4,"columnIndex":5,"value":"b"}]})")
          .value(),
      R"([{"tableIndex":0,"rowIndex":1,"columnIndex":2,"displayedValue":"a!","referenceLabel":null,"referenceValid":null},)"
      R"({"tableIndex":0,"rowIndex":1,"columnIndex":3,"displayedValue":"c!","referenceLabel":null,"referenceValid":null},)"
      R"({"tableIndex":0,"rowIndex":1,"columnIndex":4,"displayedValue":"d=","referenceLabel":null,"referenceValid":null},)"
      R"({"tableIndex":3,"rowIndex":4,"columnIndex":5,"displayedValue":"b!","referenceLabel":null,"referenceValid":null}])");
  EXPECT_EQ(dispatcher.call("update_cells_batch", R"({"updates":[]})").value(), "[]");
  EXPECT_EQ(dispatcher.call("remove_asset_override", R"({"path":"/o/a.png","overrideRoot":"/o"})").value(), "null");
  EXPECT_EQ(dispatcher.call("get_asset_override", R"({"assetId":"none","overrideRoot":"/o"})").value(), "null");
  EXPECT_EQ(
      dispatcher.call("get_asset_override", R"({"assetId":"0|a","overrideRoot":"/o"})").value(),
      R"({"path":"/o/TeamLogo/a.png","dataUrl":"data:image/png;base64,","width":64,"height":32,"replaced":false})");
  // A successful string is written as JSON and so keeps its quotes, whereas the error below comes
  // back as the body's bare text.
  EXPECT_EQ(dispatcher.call("export_unreal_asset_png", R"({"assetId":"0|a","destination":"/x/a"})").value(),
            R"("/x/a.png")");
  auto failed = dispatcher.call("remove_asset_mod", R"({"assetId":"0|a"})");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Open a database first");
}

TEST(DispatcherTest, RecordWithDuplicateFieldIsRefused) {
  AppState state;
  CommandTable table;
  table.set_echo_everywhere();
  Dispatcher dispatcher(std::move(table), state);
  // The object gives `path` twice. A plain Json parse would quietly keep one of the two, so the
  // refusal has to come from the dispatcher's own reading of the record.
  auto refused =
      dispatcher.call("preview_csv_import", R"({"request":{"tableIndex":0,"path":"/a.csv","path":"/b.csv"}})");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Invalid argument `request` of command `preview_csv_import`: duplicate field `path`");
}

TEST(DispatcherTest, ResultThatIsNotValidUtf8BecomesTheWritersMessage) {
  AppState state;
  CommandTable table;
  table.set_body<cmd::ExportUnrealAssetPng>([](std::string, std::string, AppState&) {
    // The byte 0xff cannot occur in UTF-8. The body itself succeeds, so the error arises only when
    // its result is written. The escape ends at the dot, which is not a hex digit.
    return std::expected<std::string, std::string>(std::string("/x/\xff.png"));
  });
  Dispatcher dispatcher(std::move(table), state);
  auto outcome = dispatcher.call("export_unreal_asset_png", R"({"assetId":"0|a","destination":"/x"})");
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().rfind("Could not write the result as JSON: ", 0), 0u) << outcome.error();
}

// A body that throws while holding the editor lock answers an error and leaves that part poisoned;
// the other parts keep working.
TEST(DispatcherTest, ThrowingBodyPoisonsItsPartForGood) {
  AppState state;
  CommandTable table;
  table.set_body<cmd::OpenDatabase>(
      [](std::string path, AppState& s) -> std::expected<OpenDatabaseResult, std::string> {
        auto editor = s.editor_state.lock();
        if (!editor) return std::unexpected(editor.error());
        // The throw must come after the lock is taken: `editor` is still in scope, so it is
        // released by unwinding, and that is what poisons the part.
        if (path == "/boom.mrd") throw std::runtime_error("out of range");
        OpenDatabaseResult r;
        r.path = path;
        return r;
      });
  table.set_body<cmd::ConfigureArtworkSources>(
      [](std::vector<ArtworkSourceInput> sources, AppState& s) -> std::expected<ArtworkIndexSummary, std::string> {
        auto index = s.artwork_index.lock();
        if (!index) return std::unexpected(index.error());
        return ArtworkIndexSummary{sources.size(), {}};
      });
  Dispatcher dispatcher(std::move(table), state);

  EXPECT_TRUE(dispatcher.call("open_database", R"({"path":"/a.mrd"})").has_value());
  auto crashed = dispatcher.call("open_database", R"({"path":"/boom.mrd"})");
  ASSERT_FALSE(crashed.has_value());
  // The exception does not escape `call`; its text is returned behind the command name.
  EXPECT_EQ(crashed.error(), "open_database failed: out of range");
  // Tried twice to show that a refused lock does not clear the poison.
  for (int i = 0; i < 2; ++i) {
    auto later = dispatcher.call("open_database", R"({"path":"/a.mrd"})");
    ASSERT_FALSE(later.has_value());
    EXPECT_EQ(later.error(), "Editor state is unavailable");
  }
  // One source is sent, so the body reports sources.size() = 1. It locks `artwork_index`, which
  // the throw never touched.
  EXPECT_EQ(
      ok_json(dispatcher.call("configure_artwork_sources", R"({"sources":[["mod","Active mod",""]]})"))["totalFiles"],
      1);
}

// A body blocked on its own work occupies one worker; other calls still answer meanwhile.
TEST(DispatcherTest, BlockingBodyDoesNotStallOtherCommands) {
  AppState state;
  CommandTable table;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  table.set_body<cmd::ScanDatabaseLibrary>([&](LibraryScanRequest) -> std::expected<LibraryScanResult, std::string> {
    // Setting a promise twice throws, so this body can succeed only once per test.
    started.set_value();
    released.wait();
    return LibraryScanResult{};
  });
  table.set_body<cmd::CheckSaveSafety>(
      [](std::string) { return std::expected<SaveSafetyReport, std::string>(SaveSafetyReport{}); });
  Dispatcher dispatcher(std::move(table), state);

  std::promise<CommandOutcome> scan_answer;
  ASSERT_TRUE(
      dispatcher.invoke("scan_database_library",
                        R"({"request":{"roots":[],"recentPaths":[],"editedPaths":[],"configuredInstallations":[]}})",
                        [&](CommandOutcome o) { scan_answer.set_value(std::move(o)); }));
  // Without this wait the calls below could finish before the scan reached a worker, and would
  // prove nothing.
  started.get_future().wait();
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(dispatcher.call("check_save_safety", R"({"path":"/a.mrd"})").value(),
              R"({"warnings":[],"gameRunning":false,"steamRunning":false})");
  }
  auto scan_future = scan_answer.get_future();
  // A zero wait only polls. Timeout means the scan is still unanswered, so the ten calls above
  // were served while it was blocked.
  EXPECT_EQ(scan_future.wait_for(0ms), std::future_status::timeout);
  // Must precede the get() below, which would otherwise wait forever on a body that is itself
  // waiting.
  release.set_value();
  EXPECT_TRUE(scan_future.get().has_value());
}

// Calls in flight at once all answer, each once, whatever the order they finish in.
TEST(DispatcherTest, ManyCallsInFlightEachAnswerOnce) {
  AppState state;
  CommandTable table;
  table.set_echo_everywhere();
  std::atomic<int> answers{0};
  std::promise<void> done;
  constexpr int kCalls = 200;
  {
    // The inner block destroys the dispatcher before the last check reads `answers`, so an extra
    // answer given up to then would push the count past 200.
    Dispatcher dispatcher(std::move(table), state);
    for (int i = 0; i < kCalls; ++i) {
      ASSERT_TRUE(dispatcher.invoke("get_workspace_record",
                                    R"({"workspaceId":"teams","rowIndex":)" + std::to_string(i) + "}",
                                    [&, i](CommandOutcome o) {
                                      EXPECT_EQ(Json::parse(o.value())["rowIndex"], i);
                                      // Each atomic increment yields a different value, so exactly
                                      // one callback sees 200 and sets the promise.
                                      if (++answers == kCalls) done.set_value();
                                    }));
    }
    // The time limit turns a lost answer into a failed check instead of a hang.
    EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
  }
  EXPECT_EQ(answers, kCalls);
}

}  // namespace
}  // namespace spokewright
