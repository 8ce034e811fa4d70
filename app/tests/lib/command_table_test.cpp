/*
 * Checks the command table: which commands exist, what arguments they take, and how JSON arguments
 * are decoded or refused. Two hand-written tables drive most tests: command_index() lists the
 * commands with their arguments, and samples() gives a valid and an invalid input for each
 * argument kind. The tests combine them into calls, damage one part and look at the outcome.
 * Fixture puts the table in echo mode, where a command answers with its decoded arguments instead
 * of running, so decoding can be tested without a database. A new command needs an entry in the
 * index, and a new kind needs a sample.
 */
#include "lib/command_table.hpp"

#include <gtest/gtest.h>
#include <spokewright_test/seed_corpus.hpp>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace spokewright {
namespace {

using Json = nlohmann::json;

// One sample per argument kind: a valid input, what the command layer reads it as (its JSON form
// once decoded), and an input it must refuse.
struct KindSample {
  // The samples are JSON texts, not plain values, so a text argument carries its own quotes.
  const char* valid;
  const char* decoded;
  const char* invalid;
};

// Keyed by the kind names used in command_index(). Callers look kinds up with at(), which throws
// on a kind without a sample.
const std::map<std::string, KindSample>& samples() {
  // Records are accepted as objects or as arrays in field order: [0,"between","1","2"] reads as
  // columnIndex 0, operator "between", value "1" and secondValue "2". Optional fields left out
  // decode to null, and a filterMode left out of a record becomes "all", though an explicit null
  // is refused. The invalid samples sit close to a limit or a valid spelling: "Any" for "any", and
  // 2147483648, one more than a signed 32-bit amount can hold. The list [3,1,3] shows that order
  // and duplicates are kept.
  static const std::map<std::string, KindSample> kSamples = {
      {"text", {R"("C:\\games\\db.mrd")", R"("C:\\games\\db.mrd")", "5"}},
      {"opt text", {R"("  Ana ")", R"("  Ana ")", "5"}},
      {"u64", {"18446744073709551615", "18446744073709551615", "-1"}},
      {"opt u64", {"3", "3", "2.5"}},
      {"opt bool", {"false", "false", R"("false")"}},
      {"list u64", {"[3,1,3]", "[3,1,3]", "[1,-1]"}},
      {"FilterMode", {R"({"any":null})", R"("any")", R"("Any")"}},
      {"list TableFilterInput",
       {R"([[0,"between","1","2"],{"columnIndex":1,"operator":"isEmpty","value":""}])",
        R"([{"columnIndex":0,"operator":"between","value":"1","secondValue":"2"},{"columnIndex":1,"operator":"isEmpty","value":"","secondValue":null}])",
        R"([{"columnIndex":0,"operator":"like","value":""}])"}},
      {"list TableSortInput",
       {R"([[2,"descending"]])", R"([{"columnIndex":2,"direction":"descending"}])", R"([{"columnIndex":2}])"}},
      {"list CellUpdateInput",
       {R"([{"tableIndex":1,"rowIndex":2,"columnIndex":3,"value":"x"}])",
        R"([{"tableIndex":1,"rowIndex":2,"columnIndex":3,"value":"x","restore":null}])",
        R"([{"tableIndex":1,"rowIndex":2,"columnIndex":3}])"}},
      {"list RowSnapshot",
       {R"([{"rowIndex":4,"values":["1","a"]}])", R"([{"rowIndex":4,"values":["1","a"]}])",
        R"([{"rowIndex":4,"values":[1]}])"}},
      {"list WizardRowGroup",
       {R"([[1,"DYN_team",[[0,["7"]]]]])",
        R"([{"tableIndex":1,"tableName":"DYN_team","rows":[{"rowIndex":0,"values":["7"]}]}])",
        R"([{"tableIndex":1,"rows":[]}])"}},
      {"BulkEditRequest",
       {R"({"tableIndex":0,"columnIndex":1,"scope":"selected","rowIndices":[2],"filters":[],"operation":"increase","value":"5"})",
        R"({"tableIndex":0,"columnIndex":1,"scope":"selected","rowIndices":[2],"search":null,"filters":[],"filterMode":"all","operation":"increase","value":"5"})",
        R"({"tableIndex":0,"columnIndex":1,"scope":"selected","rowIndices":[2],"filters":[],"operation":"multiply","value":"5"})"}},
      {"DomainBulkRequest",
       {R"({"tableIndex":0,"rowIndices":[1],"operation":"adjustCyclistAbilities","amount":-3})",
        R"({"tableIndex":0,"rowIndices":[1],"operation":"adjustCyclistAbilities","amount":-3,"targetTeamId":null})",
        R"({"tableIndex":0,"rowIndices":[1],"operation":"adjustCyclistAbilities","amount":2147483648})"}},
      {"CsvExportRequest",
       {R"({"tableIndex":0,"scope":"all","rowIndices":[],"filters":[],"sort":[],"path":"/tmp/a.csv"})",
        R"({"tableIndex":0,"scope":"all","rowIndices":[],"search":null,"filters":[],"filterMode":"all","sort":[],"path":"/tmp/a.csv"})",
        R"({"tableIndex":0,"scope":"all","rowIndices":[],"filters":[],"filterMode":null,"sort":[],"path":"/tmp/a.csv"})"}},
      {"CsvImportRequest",
       {R"([0,"/tmp/a.csv",null])", R"({"tableIndex":0,"path":"/tmp/a.csv","sourceHash":null})", R"([0])"}},
      {"CreationWizardRequest",
       {R"({"kind":"team","templateTableIndex":1,"templateRowIndex":0,"fields":{"team name":"Azur"}})",
        R"({"kind":"team","templateTableIndex":1,"templateRowIndex":0,"fields":{"team name":"Azur"}})",
        R"({"kind":"team","templateTableIndex":1,"templateRowIndex":0,"fields":{"team name":7}})"}},
      {"LibraryScanRequest",
       {R"({"roots":[],"recentPaths":["/a.mrd"],"editedPaths":[],"configuredInstallations":[["/games/yrx","yrx-2026"]]})",
        R"({"roots":[],"recentPaths":["/a.mrd"],"editedPaths":[],"configuredInstallations":[{"path":"/games/yrx","profileId":"yrx-2026"}]})",
        R"({"roots":[],"recentPaths":["/a.mrd"],"editedPaths":[]})"}},
      {"list ArtworkSourceInput",
       {R"([["overrides","User overrides",""]])", R"([{"id":"overrides","label":"User overrides","path":""}])",
        R"([{"id":"overrides","label":"User overrides","path":null}])"}},
      {"list VisualModAssetInput",
       {R"([{"sourcePath":"/o/a.png","virtualPath":"Game/a.uasset"}])",
        R"([{"virtualPath":"Game/a.uasset","sourcePath":"/o/a.png"}])", R"([["Game/a.uasset"]])"}},
  };
  return kSamples;
}

// What a command is expected to look like. The order of params matters, because it decides which
// of several bad arguments a refusal names.
struct ExpectedCommand {
  const char* name;
  bool takes_state;
  std::vector<std::pair<const char*, const char*>> params;  // key, kind
};

// The command index, written out independently of the code.
const std::vector<ExpectedCommand>& command_index() {
  // The order of the entries matters as well: signatures are compared by position, one test takes
  // get_table_page by its index 12, and the index is written as the first byte of a seed.
  // Inserting a command in the middle therefore shifts later positions.
  static const std::vector<ExpectedCommand> kIndex = {
      {"open_database", true, {{"path", "text"}}},
      {"save_database_as", true, {{"path", "text"}}},
      {"check_save_safety", false, {{"path", "text"}}},
      {"restore_database_backup", false, {{"backupPath", "text"}}},
      {"get_health_report", true, {}},
      {"update_cell", true, {{"tableIndex", "u64"}, {"rowIndex", "u64"}, {"columnIndex", "u64"}, {"value", "text"}}},
      {"update_cells_batch", true, {{"updates", "list CellUpdateInput"}}},
      {"create_row", true, {{"tableIndex", "u64"}, {"templateRowIndex", "opt u64"}}},
      {"delete_rows", true, {{"tableIndex", "u64"}, {"rowIndices", "list u64"}, {"checkReferences", "opt bool"}}},
      {"restore_rows", true, {{"tableIndex", "u64"}, {"rows", "list RowSnapshot"}}},
      {"delete_rows_batch", true, {{"groups", "list WizardRowGroup"}}},
      {"restore_rows_batch", true, {{"groups", "list WizardRowGroup"}}},
      {"get_table_page",
       true,
       {{"tableIndex", "u64"},
        {"offset", "u64"},
        {"limit", "u64"},
        {"search", "opt text"},
        {"filters", "list TableFilterInput"},
        {"filterMode", "FilterMode"},
        {"sort", "list TableSortInput"}}},
      {"get_reference_options",
       true,
       {{"tableIndex", "u64"}, {"columnIndex", "u64"}, {"search", "text"}, {"limit", "u64"}}},
      {"get_reference_target", true, {{"tableIndex", "u64"}, {"rowIndex", "u64"}, {"columnIndex", "u64"}}},
      {"get_workspace_rows", true, {{"workspaceId", "text"}, {"search", "text"}, {"offset", "u64"}, {"limit", "u64"}}},
      {"get_workspace_record", true, {{"workspaceId", "text"}, {"rowIndex", "u64"}}},
      {"get_workspace_collection",
       true,
       {{"workspaceId", "text"},
        {"collectionId", "text"},
        {"rowIndex", "u64"},
        {"offset", "u64"},
        {"limit", "u64"},
        {"search", "text"}}},
      {"preview_bulk_edit", true, {{"request", "BulkEditRequest"}}},
      {"apply_bulk_edit", true, {{"request", "BulkEditRequest"}}},
      {"preview_domain_bulk_edit", true, {{"request", "DomainBulkRequest"}}},
      {"apply_domain_bulk_edit", true, {{"request", "DomainBulkRequest"}}},
      {"export_table_csv", true, {{"request", "CsvExportRequest"}}},
      {"preview_csv_import", true, {{"request", "CsvImportRequest"}}},
      {"apply_csv_import", true, {{"request", "CsvImportRequest"}}},
      {"preview_creation_wizard", true, {{"request", "CreationWizardRequest"}}},
      {"apply_creation_wizard", true, {{"request", "CreationWizardRequest"}}},
      {"open_comparison_database", true, {{"path", "text"}}},
      {"get_comparison_overview", true, {}},
      {"get_comparison_rows", true, {{"tableName", "text"}, {"offset", "u64"}, {"limit", "u64"}}},
      {"scan_database_library", false, {{"request", "LibraryScanRequest"}}},
      {"configure_artwork_sources", true, {{"sources", "list ArtworkSourceInput"}}},
      {"get_workspace_artwork", true, {{"workspaceId", "text"}, {"rowIndex", "u64"}}},
      {"probe_unreal_assets", true, {{"gameInstallPath", "text"}}},
      {"list_unreal_assets", true, {{"search", "text"}, {"category", "text"}, {"offset", "u64"}, {"limit", "u64"}}},
      {"get_unreal_asset_preview", true, {{"assetId", "text"}}},
      {"export_unreal_asset_png", true, {{"assetId", "text"}, {"destination", "text"}}},
      {"get_unreal_asset_usage", true, {{"assetKey", "text"}, {"virtualPath", "text"}}},
      {"import_asset_override", true, {{"assetId", "text"}, {"sourcePath", "text"}, {"overrideRoot", "text"}}},
      {"get_asset_override", true, {{"assetId", "text"}, {"overrideRoot", "text"}}},
      {"remove_asset_override", false, {{"path", "text"}, {"overrideRoot", "text"}}},
      {"install_asset_mod", true, {{"assetId", "text"}, {"sourcePath", "text"}}},
      {"get_asset_mod_status", true, {{"assetId", "text"}}},
      {"remove_asset_mod", true, {{"assetId", "text"}}},
      {"build_visual_mod_package",
       true,
       {{"modName", "text"},
        {"databasePath", "text"},
        {"destination", "text"},
        {"assets", "list VisualModAssetInput"}}},
  };
  return kIndex;
}

// The trailing blank is part of the prefix. FilterMode does not count as optional: as a direct
// argument it must be given, even though the same field inside a record has a default.
bool optional_kind(std::string_view kind) { return kind.starts_with("opt "); }

// Translates a kind name of the index into the coarser kind a signature reports. Every list maps
// to kList whatever its elements are, so the signature test cannot tell two list types apart; the
// decoding tests do that.
ValueKind value_kind_of(std::string_view kind) {
  if (kind == "text") return ValueKind::kText;
  if (kind == "opt text") return ValueKind::kOptionalText;
  if (kind == "u64") return ValueKind::kUnsigned;
  if (kind == "opt u64") return ValueKind::kOptionalUnsigned;
  if (kind == "opt bool") return ValueKind::kOptionalBoolean;
  if (kind == "FilterMode") return ValueKind::kEnumeration;
  if (kind.starts_with("list ")) return ValueKind::kList;
  // Whatever is left counts as a record, so a misspelt kind ends up here too. It is caught later,
  // when samples().at() finds no entry for it.
  return ValueKind::kRecord;
}

// A command table in echo mode with an empty editor state. No database is opened, so a successful
// call shows that the arguments decoded, not that the command's work was done.
struct Fixture {
  AppState state;
  CommandTable table;
  Fixture() { table.set_echo_everywhere(); }

  CommandOutcome call(std::string_view name, const Json& args) {
    const auto* adapter = table.find(name);
    // EXPECT records the unknown name and lets the function go on, so the pointer has to be tested
    // again before it is dereferenced.
    EXPECT_NE(adapter, nullptr) << name;
    if (adapter == nullptr) return std::unexpected(std::string("no such command"));
    // The arguments are written out as text and parsed again, so a call takes the same path as one
    // that arrives as bytes.
    return (*adapter)(parse_call_arguments(args.dump()), state);
  }
};

// Builds an argument object from the valid sample of each parameter's kind. When decoded is given,
// it is filled with what the echo should answer, which differs from the input where defaults are
// added or positional forms are expanded.
Json valid_arguments(const ExpectedCommand& c, Json* decoded = nullptr) {
  Json args = Json::object();
  if (decoded != nullptr) *decoded = Json::object();
  for (const auto& [key, kind] : c.params) {
    const auto& s = samples().at(kind);
    args[key] = Json::parse(s.valid);
    if (decoded != nullptr) (*decoded)[key] = Json::parse(s.decoded);
  }
  return args;
}

// The common start of an argument refusal, for example "Invalid argument `path` of command
// `open_database`: ". What follows depends on the fault, so most tests compare just this part.
std::string refusal_prefix(std::string_view command, std::string_view key) {
  return "Invalid argument `" + std::string(key) + "` of command `" + std::string(command) + "`: ";
}

// Compares the signatures reported by the table with the index: names, state use, and the key and
// kind of each argument, position by position.
TEST(CommandTableTest, SignaturesMatchTheCommandIndex) {
  const auto sigs = CommandTable::signatures();
  const auto& index = command_index();
  // Both sizes are asserted before the loop, because it indexes the two lists with the same
  // counter. Adding a command means raising both numbers.
  ASSERT_EQ(sigs.size(), 45u);
  ASSERT_EQ(index.size(), 45u);
  for (std::size_t i = 0; i < index.size(); ++i) {
    SCOPED_TRACE(index[i].name);
    EXPECT_EQ(sigs[i].name, index[i].name);
    EXPECT_EQ(sigs[i].takes_state, index[i].takes_state);
    ASSERT_EQ(sigs[i].params.size(), index[i].params.size());
    for (std::size_t p = 0; p < index[i].params.size(); ++p) {
      EXPECT_EQ(sigs[i].params[p].key, index[i].params[p].first);
      EXPECT_EQ(sigs[i].params[p].kind, value_kind_of(index[i].params[p].second));
    }
  }
}

// Checks that lookup takes the full exact name.
TEST(CommandTableTest, NamesAreExactAndCaseSensitive) {
  CommandTable table;
  for (const auto& c : command_index()) EXPECT_NE(table.find(c.name), nullptr) << c.name;
  // The near misses cover a change of case, a trailing blank, a name cut short, an empty name, one
  // letter too many and a camel-case spelling. None may match by prefix or after trimming.
  for (const char* name :
       {"Open_database", "OPEN_DATABASE", "open_database ", "open_databas", "", "get_table_pages", "openDatabase"}) {
    EXPECT_EQ(table.find(name), nullptr) << name;
  }
}

// A table that is not in echo mode and has no command bodies wired up answers every name with the
// same refusal.
TEST(CommandTableTest, UnwiredCommandsAnswerNotAvailableYet) {
  AppState state;
  CommandTable table;
  for (const auto& c : command_index()) {
    // The empty argument object would be refused for commands that need arguments. Getting "not
    // available yet" instead shows that this answer comes before any argument is read.
    auto outcome = (*table.find(c.name))(parse_call_arguments("{}"), state);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), std::string(c.name) + " is not available yet");
  }
}

// Valid arguments in every accepted form decode to the same values; extra keys are ignored and
// optional arguments may be missing or null.
TEST(CommandTableTest, EveryCommandDecodesValidArguments) {
  // One echo table serves all commands. The loop below counts by index because the index becomes
  // part of the seed.
  Fixture f;
  for (std::size_t i = 0; i < command_index().size(); ++i) {
    const auto& c = command_index()[i];
    SCOPED_TRACE(c.name);
    Json decoded;
    Json args = valid_arguments(c, &decoded);
    // A seed is one byte holding the command's index followed by the argument text. For
    // open_database that is byte 0 and then the JSON object. With 45 commands the index fits in
    // one byte.
    std::string seed(1, static_cast<char>(i));
    seed += args.dump();
    spokewright_test::write_seed("call_arguments", c.name,
                                 std::span(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size()));
    // The extra key is added after the seed was written, so the seed holds plain valid arguments.
    // It must not show up in the echo, even for commands that take the editor state.
    args["state"] = "ignored";
    auto outcome = f.call(c.name, args);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    // The comparison is made on parsed values, so the order in which the echo writes its keys does
    // not matter.
    EXPECT_EQ(Json::parse(*outcome), decoded);

    for (const auto& [key, kind] : c.params) {
      if (!optional_kind(kind)) continue;
      // Leaving the key out and passing null must mean the same, and the echo reports null for
      // both.
      for (bool as_null : {false, true}) {
        Json without = valid_arguments(c);
        if (as_null) {
          without[key] = nullptr;
        } else {
          without.erase(key);
        }
        // The other arguments keep their decoded values, which shows that an absent optional
        // argument does not disturb its neighbours.
        Json expected = decoded;
        expected[key] = nullptr;
        auto absent = f.call(c.name, without);
        ASSERT_TRUE(absent.has_value()) << absent.error();
        EXPECT_EQ(Json::parse(*absent), expected);
      }
    }
  }
}

// Each argument, broken on its own, refuses the call naming its key and the command; a required
// argument that is missing or null likewise.
TEST(CommandTableTest, EachBadArgumentIsNamed) {
  Fixture f;
  for (const auto& c : command_index()) {
    for (const auto& [key, kind] : c.params) {
      SCOPED_TRACE(std::string(c.name) + "." + key);
      std::vector<Json> variants;
      // Starting from valid arguments and replacing one value means the refusal can have no other
      // cause.
      Json bad = valid_arguments(c);
      bad[key] = Json::parse(samples().at(kind).invalid);
      variants.push_back(bad);
      // Missing and null count as faults for required arguments alone; for optional ones the test
      // before this one shows that they are accepted.
      if (!optional_kind(kind)) {
        Json missing = valid_arguments(c);
        missing.erase(key);
        variants.push_back(missing);
        Json null_value = valid_arguments(c);
        null_value[key] = nullptr;
        variants.push_back(null_value);
      }
      for (const auto& args : variants) {
        auto outcome = f.call(c.name, args);
        ASSERT_FALSE(outcome.has_value()) << args.dump();
        // Searching backwards from position 0 can match at the very start and nowhere else, so
        // this is a starts-with test that leaves the reason after the prefix open.
        EXPECT_EQ(outcome.error().rfind(refusal_prefix(c.name, key), 0), 0u) << outcome.error();
      }
    }
  }
}

// With all arguments broken at once, the refusal must name the first in signature order. Json
// sorts its keys, so the text has another order: for update_cell it starts with columnIndex, yet
// tableIndex has to be named.
TEST(CommandTableTest, FirstBadArgumentInOrderIsTheOneNamed) {
  Fixture f;
  for (const auto& c : command_index()) {
    // A command without arguments has nothing to refuse, and front() on its empty list would be
    // undefined.
    if (c.params.empty()) continue;
    SCOPED_TRACE(c.name);
    Json args = Json::object();
    for (const auto& [key, kind] : c.params) args[key] = Json::parse(samples().at(kind).invalid);
    auto outcome = f.call(c.name, args);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().rfind(refusal_prefix(c.name, c.params.front().first), 0), 0u) << outcome.error();
  }
}

TEST(CommandTableTest, UnsignedArgumentRefusals) {
  Fixture f;
  // The values cover sign, fraction, type and range. 18446744073709551616 is one above the largest
  // 64-bit number, and the JSON library reads it as a floating-point value. The same happens to
  // 1e3: it equals 1000 but counts as floating-point, so it is refused although the number is
  // whole.
  const char* refused[] = {"-1", "2.5", "1e3", R"("3")", "null", "true", "18446744073709551616"};
  for (const char* value : refused) {
    SCOPED_TRACE(value);
    // Position 12 of the index must stay get_table_page, because the call below uses that name
    // with these arguments.
    Json args = valid_arguments(command_index()[12]);  // get_table_page
    args["tableIndex"] = Json::parse(value);
    auto outcome = f.call("get_table_page", args);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().rfind(refusal_prefix("get_table_page", "tableIndex"), 0), 0u) << outcome.error();
  }
}

// A repeated key is refused when the command reads it, since neither value can be preferred, and
// the message says so.
TEST(CommandTableTest, DuplicateArgumentKeyIsRefused) {
  AppState state;
  CommandTable table;
  table.set_echo_everywhere();
  // The argument text is written by hand and not built as a Json object, because such an object
  // holds a key once and would lose the duplicate before the call.
  auto outcome = (*table.find("open_database"))(parse_call_arguments(R"({"path":"/a.mrd","path":"/b.mrd"})"), state);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "Invalid argument `path` of command `open_database`: the key is given more than once");
  // A duplicate that no argument reads is ignored like any other extra key.
  EXPECT_TRUE(
      (*table.find("open_database"))(parse_call_arguments(R"({"path":"/a.mrd","x":1,"x":2})"), state).has_value());
}

// Bytes that are not a JSON object refuse the first argument read; a command that reads none runs.
TEST(CommandTableTest, ArgumentsThatAreNotAnObject) {
  // The table is set up directly, without Fixture, because the texts have to reach
  // parse_call_arguments unchanged and Fixture::call takes a Json value.
  AppState state;
  CommandTable table;
  table.set_echo_everywhere();
  // The texts cover plain garbage, an array, a bare string and an object that breaks off.
  for (const char* text : {"not json", "[1,2]", "\"path\"", "{\"path\":"}) {
    SCOPED_TRACE(text);
    // Parsing does not fail by itself here; the fault is kept until an argument is asked for, and
    // is then reported under that argument's name.
    auto refused = (*table.find("open_database"))(parse_call_arguments(text), state);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().rfind(refusal_prefix("open_database", "path"), 0), 0u) << refused.error();
    // get_health_report reads no arguments, so it never meets the fault and echoes an empty object
    // for the same bytes.
    auto runs = (*table.find("get_health_report"))(parse_call_arguments(text), state);
    ASSERT_TRUE(runs.has_value()) << runs.error();
    EXPECT_EQ(*runs, "{}");
  }
  // An empty body is an empty object.
  EXPECT_TRUE((*table.find("get_comparison_overview"))(parse_call_arguments(""), state).has_value());
}

// An unknown name records a test failure and returns the first command, because a reference has to
// refer to something. The test goes on but is already marked as failed.
const ExpectedCommand& command_named(std::string_view name) {
  for (const auto& c : command_index())
    if (c.name == name) return c;
  ADD_FAILURE() << name;
  return command_index().front();
}

// A NUL ends a name at the system, so a path holding one could pass a check of its extension and then
// open another file: every argument or record field that names a file or folder refuses it, before
// any body runs; other texts keep it.
TEST(CommandTableTest, PathsHoldingANulAreRefusedByName) {
  // The cases below share one echo table, so an accepted call reports its arguments and touches no
  // file.
  Fixture f;
  // The length is given explicitly because the plain constructor would stop at the NUL and keep
  // "x.txt". The 10 characters are 5 for "x.txt", 1 for the NUL and 4 for ".png".
  const std::string nul("x.txt\0.png", 10);
  struct Case {
    const char* command;
    // Changes valid arguments in place, so one function can damage a top-level path as easily as
    // one deep inside a request.
    std::function<void(Json&)> damage;
    std::string refusal;  // after the prefix; empty: accepted
  };
  const std::string reason = "the path contains a NUL character";
  // The expected texts show how a refusal leads to the fault: element numbers count from zero and
  // field names are added from the outside in. For configuredInstallations that gives the field,
  // then element 0, then its path. The lambdas capture nul by reference, which holds because it
  // outlives the table.
  const Case cases[] = {
      {"open_database", [&](Json& a) { a["path"] = nul; }, reason},
      {"save_database_as", [&](Json& a) { a["path"] = nul; }, reason},
      {"check_save_safety", [&](Json& a) { a["path"] = nul; }, reason},
      {"restore_database_backup", [&](Json& a) { a["backupPath"] = nul; }, reason},
      {"open_comparison_database", [&](Json& a) { a["path"] = nul; }, reason},
      {"probe_unreal_assets", [&](Json& a) { a["gameInstallPath"] = nul; }, reason},
      {"export_unreal_asset_png", [&](Json& a) { a["destination"] = nul; }, reason},
      {"import_asset_override", [&](Json& a) { a["sourcePath"] = nul; }, reason},
      {"import_asset_override", [&](Json& a) { a["overrideRoot"] = nul; }, reason},
      {"get_asset_override", [&](Json& a) { a["overrideRoot"] = nul; }, reason},
      {"remove_asset_override", [&](Json& a) { a["path"] = nul; }, reason},
      {"install_asset_mod", [&](Json& a) { a["sourcePath"] = nul; }, reason},
      {"build_visual_mod_package", [&](Json& a) { a["databasePath"] = nul; }, reason},
      {"build_visual_mod_package", [&](Json& a) { a["destination"] = nul; }, reason},
      {"build_visual_mod_package",
       [&](Json& a) {
         // The virtual path is kept valid here, so the refusal must come from sourcePath; a later
         // case swaps the two and is accepted.
         a["assets"] = Json::array({{{"virtualPath", "G/a.uasset"}, {"sourcePath", nul}}});
       },
       "element 0: field `sourcePath`: " + reason},
      {"export_table_csv", [&](Json& a) { a["request"]["path"] = nul; }, "field `path`: " + reason},
      {"preview_csv_import",
       [&](Json& a) {
         // Uses the positional form of the request, to show that the refusal names the field
         // `path` even when the caller gave no field names.
         a["request"] = Json::array({0, nul, nullptr});
       },
       "field `path`: " + reason},
      {"scan_database_library",
       [&](Json& a) {
         // The first path is fine and the second is damaged, so the message has to report element
         // 1.
         a["request"]["roots"] = Json::array({"/a", nul});
       },
       "field `roots`: element 1: " + reason},
      {"scan_database_library", [&](Json& a) { a["request"]["editedPaths"] = Json::array({nul}); },
       "field `editedPaths`: element 0: " + reason},
      {"scan_database_library",
       [&](Json& a) {
         a["request"]["configuredInstallations"] = Json::array({Json::array({nul, "yrx-2026"})});
       },
       "field `configuredInstallations`: element 0: field `path`: " + reason},
      {"configure_artwork_sources",
       [&](Json& a) {
         a["sources"] = Json::array({Json::array({"o", "O", nul})});
       },
       "element 0: field `path`: " + reason},
      // Texts that name no file or folder of the system.
      {"import_asset_override", [&](Json& a) { a["assetId"] = nul; }, ""},
      {"get_unreal_asset_usage", [&](Json& a) { a["virtualPath"] = nul; }, ""},
      {"build_visual_mod_package",
       [&](Json& a) {
         // A virtual path names something inside a package and not a file of the system, so the
         // NUL is accepted here.
         a["assets"] = Json::array({{{"virtualPath", nul}, {"sourcePath", "/o/a.png"}}});
       },
       ""},
      {"update_cell", [&](Json& a) { a["value"] = nul; }, ""},
  };
  for (const auto& c : cases) {
    Json args = valid_arguments(command_named(c.command));
    c.damage(args);
    // dump() writes the NUL as an escape sequence, so the trace stays readable and shows where the
    // damage is.
    SCOPED_TRACE(std::string(c.command) + " " + args.dump());
    const auto outcome = f.call(c.command, args);
    // An empty refusal marks a case that must succeed, and the loop moves on because there is no
    // message to compare.
    if (c.refusal.empty()) {
      EXPECT_TRUE(outcome.has_value()) << outcome.error();
      continue;
    }
    ASSERT_FALSE(outcome.has_value());
    // The refused argument is the one damaged: the first key of the command whose value changed.
    const Json valid = valid_arguments(command_named(c.command));
    std::string key;
    // Finding the key by comparison saves writing it into each case. For a damaged request the
    // whole request value differs, so the key is `request` and the inner path is part of the
    // expected text.
    for (const auto& [k, kind] : command_named(c.command).params)
      if (key.empty() && args[k] != valid[k]) key = k;
    // The whole message is compared here and not just its start, so the described location and the
    // reason are both fixed.
    EXPECT_EQ(outcome.error(), refusal_prefix(c.command, key) + c.refusal);
  }
}

}  // namespace
}  // namespace spokewright
