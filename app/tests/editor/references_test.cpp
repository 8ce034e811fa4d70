/*
 * Checks how the key text in a reference cell becomes a label, a list of options, a label map for
 * a column or a target row, and when it is refused. The scanning functions serve as the yardstick:
 * the resolver must give their answers, and the label maps must equal the sorted option list
 * replayed into a map. The two differ on a repeated key, where a lookup takes the first row and a
 * map keeps the label sorted last. The command tests go through an AppState, so a session has to
 * be opened before the commands find a database and a profile.
 */
#include "editor/references.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "fixtures/editor_fixtures.hpp"

namespace spokewright {
namespace {

using namespace spokewright::testing;
using ::testing::ElementsAre;
using yrx_mrd::MrdDatabase;

constexpr std::string_view kTeamLabel[] = {"gene_sz_name"};
constexpr std::string_view kListLabel[] = {"missing_label", "value_f_list"};
// fkIDteam and fkIDkit differ only in the last flag, which allows the empty reference "0", so
// paired checks show the effect of that flag alone. fkIDrace names a table the database lacks,
// fkIDsponsor a key column DYN_team lacks, and fkIDlist a missing label column followed by a list
// column.
constexpr ReferenceDescriptor kCyclistRefs[] = {
    {"fkIDteam", "DYN_team", "IDteam", kTeamLabel, " ", true},
    {"fkIDkit", "DYN_team", "IDteam", kTeamLabel, " ", false},
    {"fkIDrace", "STA_race", "IDrace", kTeamLabel, " ", true},
    {"fkIDsponsor", "DYN_team", "IDsponsor", kTeamLabel, " ", false},
    {"fkIDlist", "DYN_team", "IDteam", kListLabel, " / ", false},
};
constexpr TableDescriptor kTables[] = {
    {"DYN_team", "Teams", {}, {}},
    {"DYN_cyclist", "Cyclists", {}, kCyclistRefs},
};
constexpr GameProfile kProfile{"test", "Test", "T1", {}, kTables, {}};

// Teams: key 20 twice (rows 1 and 3), row 4 without a name.
MrdDatabase sample_database() {
  MrdDatabase db;
  db.tables.push_back(
      make_table("DYN_team", {int_column("IDteam", {10, 20, 30, 20, 50, 60}),
                              text_column("gene_sz_name", {"Zeta", "Alpha", "beta", "Gamma", "", "\xc3\x89lan"}),
                              float_list_column("value_f_list", {{1, 2.5f}, {}, {}, {}, {}, {}})}));
  // The fkIDteam cells cover a repeated key (20), the empty reference (0) and a key without a team
  // (99). Column positions matter, since later tests address them by number: 1 is fkIDteam, 2
  // fkIDkit, 3 fkIDrace, 4 fkIDsponsor and 6 the plain value.
  db.tables.push_back(make_table(
      "DYN_cyclist",
      {int_column("IDcyclist", {1, 2, 3}), int_column("fkIDteam", {20, 0, 99}), int_column("fkIDkit", {0, 10, 20}),
       int_column("fkIDrace", {0, 7, 0}), int_column("fkIDsponsor", {1, 1, 1}), int_column("fkIDlist", {10, 20, 30}),
       int_column("value_i_plain", {1, 2, 3})}));
  return db;
}

// The result of find_reference is dereferenced untested, so the column must be one listed in
// kCyclistRefs; for other columns the lookup gives a null pointer.
const ReferenceDescriptor& ref(std::string_view column) { return *find_reference(kProfile, "DYN_cyclist", column); }

TEST(ProfileCellText, ListsInBracketForm) {
  yrx_mrd::MrdColumn ints{yrx_mrd::IntegerListValues{{{1, 2, 3}, {}}}, "l", 0};
  // A whole number keeps its ".0" inside a float list, so 1.0 does not read as an integer, while
  // 1e16 and -1e-5 take exponent form without a plus sign or padding.
  auto floats = float_list_column("f", {{1.0f, 2.5f}, {1e16f, 0.0f, -1e-5f}, {std::nanf("")}});
  EXPECT_EQ(profile_cell_text(ints, 0), "[1, 2, 3]");
  EXPECT_EQ(profile_cell_text(ints, 1), "[]");
  EXPECT_EQ(profile_cell_text(floats, 0), "[1.0, 2.5]");
  EXPECT_EQ(profile_cell_text(floats, 1), "[1e16, 0.0, -1e-5]");
  EXPECT_EQ(profile_cell_text(floats, 2), "[NaN]");
  EXPECT_EQ(profile_cell_text(int_column("i", {-7}), 0), "-7");
}

TEST(ReferenceLabel, ByKeyText) {
  const MrdDatabase db = sample_database();
  struct Case {
    std::string_view column;
    std::string_view value;
    std::optional<std::string> label;
    bool valid;
  };
  // The label and the valid flag are checked apart: a refused value has no label at all, which is
  // different from a valid one with the fallback text.
  const Case cases[] = {
      {"fkIDteam", "0", "None", true},             // empty reference, no team 0 needed
      {"fkIDteam", "20", "Alpha", true},           // the first of two rows with the key
      {"fkIDteam", "50", "DYN_team row 5", true},  // no label text: the fallback
      {"fkIDteam", " 20", std::nullopt, false},    // keys match exactly
      {"fkIDteam", "020", std::nullopt, false},
      {"fkIDteam", "99", std::nullopt, false},
      {"fkIDkit", "0", std::nullopt, false},  // "0" is a plain key where empty is not allowed
      {"fkIDrace", "0", "None", true},        // even when the target table is missing
      {"fkIDrace", "7", std::nullopt, false},
      {"fkIDsponsor", "1", std::nullopt, false},  // no key column
      {"fkIDlist", "10", "[1.0, 2.5]", true},     // missing label column skipped, list in bracket form
      {"fkIDlist", "20", "[]", true},             // the empty list "[]" is a text, not an empty label
  };
  for (const Case& c : cases) {
    ReferenceLabel got = reference_label(db, ref(c.column), c.value);
    EXPECT_EQ(got.label, c.label) << c.column << " " << c.value;
    EXPECT_EQ(got.valid, c.valid) << c.column << " " << c.value;
  }
}

// The resolver answers what the scans answer, for every case above; on the duplicated key 20 that is
// the first row's label, where the label maps keep the one sorted last.
TEST(ReferenceResolver, AnswersAsTheScans) {
  const MrdDatabase db = sample_database();
  const std::string_view values[] = {"0", "10", "20", "30", "50", "60", " 20", "020", "99", "7", "1", ""};
  // Starts behind IDcyclist; the plain value column at the end has no descriptor and is skipped by
  // the null test.
  for (std::size_t column = 1; column < db.tables[1].columns.size(); ++column) {
    const ReferenceDescriptor* reference = find_reference(kProfile, "DYN_cyclist", db.tables[1].columns[column].name);
    if (reference == nullptr) continue;
    // One resolver serves all values of a column, so a wrong answer caused by something kept from
    // an earlier lookup would show up here.
    ReferenceResolver resolver(db, *reference);
    for (std::string_view value : values) {
      const ReferenceLabel scanned = reference_label(db, *reference, value);
      const ReferenceLabel resolved = resolver.label(value);
      EXPECT_EQ(resolved.label, scanned.label) << reference->column << " " << value;
      EXPECT_EQ(resolved.valid, scanned.valid) << reference->column << " " << value;
      // Compares the whole result, so a refusal must carry the same message and not merely fail
      // too.
      EXPECT_EQ(resolver.check(value), check_reference_value(db, &kProfile, 1, column, value))
          << reference->column << " " << value;
    }
  }
  ReferenceResolver teams(db, ref("fkIDteam"));
  EXPECT_EQ(teams.label("20").label, "Alpha");
  EXPECT_EQ(teams.label("20").label, "Alpha");  // a kept label answers the same
  // Alpha is put into the map first and Gamma, sorted later, replaces it under the same key 20.
  EXPECT_EQ((*build_reference_label_maps(db, &kProfile, db.tables[1])[1])["20"], "Gamma");
}

// Keys of every scalar type, close together or far apart, with repeats: the resolver finds the row
// the scan finds for canonical and other spellings of a number alike.
TEST(ReferenceResolver, AnswersAsTheScanForEveryKeyType) {
  // The lowest value is written as a subtraction because 2147483648 does not fit a 32-bit int, and
  // the minus sign is applied only after the literal has been read.
  constexpr std::int32_t kHigh = 2147483647, kLow = -2147483647 - 1;
  // The text column holds several spellings of seven as separate cells, and the float column holds
  // both -0 and 0. The last column is empty, which gives a team table with no rows.
  const yrx_mrd::MrdColumn keys[] = {
      int_column("IDteam", {10, 20, 30, 20, 0, -5}),
      int_column("IDteam", {5, kHigh, kLow, 5, 0, -1}),  // far apart
      int_column("IDteam", {kLow, kLow, kHigh, kHigh, 7, 7}),
      short_column("IDteam", {-32768, 32767, 0, 7, 7, -1}),
      byte_column("IDteam", {-128, 127, 0, 7, -1, 7}),
      text_column("IDteam", {"007", "7", "-0", "", "+7", "7"}),
      float_column("IDteam", {7.0f, -0.0f, 0.5f, 7.0f, 1e10f, 0.0f}),
      int_column("IDteam", {}),
  };
  // The list steps one past both 32-bit limits, reaches both 64-bit limits and goes beyond them
  // with twenty nines. It also has a lone sign, padded numbers and two spellings of 1e10. No
  // expected answers are written down: whatever the scan says for a key type is what the resolver
  // must say.
  const std::string_view values[] = {"0",
                                     "-0",
                                     "7",
                                     "007",
                                     "+7",
                                     " 7",
                                     "7 ",
                                     "-1",
                                     "-5",
                                     "20",
                                     "5",
                                     "2147483647",
                                     "-2147483648",
                                     "2147483648",
                                     "-2147483649",
                                     "32767",
                                     "-32768",
                                     "127",
                                     "-128",
                                     "",
                                     "-",
                                     "00",
                                     "99999999999999999999",
                                     "9223372036854775807",
                                     "-9223372036854775808",
                                     "0.5",
                                     "1e+10",
                                     "10000000000",
                                     "1",
                                     "- 1"};
  for (std::size_t k = 0; k < std::size(keys); ++k) {
    MrdDatabase db;
    const std::size_t rows = yrx_mrd::value_count(keys[k].values);
    std::vector<std::string> names;
    // Each row gets its own name, so picking the wrong one of two rows with the same key changes
    // the label: in the first column, key 20 must give "team 1" and not "team 3".
    for (std::size_t row = 0; row < rows; ++row) names.push_back(fmt::format("team {}", row));
    db.tables.push_back(make_table("DYN_team", {keys[k], text_column("gene_sz_name", names)}));
    // With fkIDteam the text "0" is answered as the empty reference; with fkIDkit the same text
    // has to be looked up as a key, so both paths are run over each column.
    for (const std::string_view column : {"fkIDteam", "fkIDkit"}) {
      ReferenceResolver resolver(db, ref(column));
      for (std::string_view value : values) {
        const ReferenceLabel scanned = reference_label(db, ref(column), value);
        const ReferenceLabel resolved = resolver.label(value);
        EXPECT_EQ(resolved.label, scanned.label) << k << " " << column << " '" << value << "'";
        EXPECT_EQ(resolved.valid, scanned.valid) << k << " " << column << " '" << value << "'";
        EXPECT_EQ(resolver.check(value).has_value(), scanned.valid) << k << " " << column << " '" << value << "'";
      }
    }
  }
}

// Keeps the order of the options, so comparing the result also checks the sorting.
std::vector<std::string> labels_of(const ReferenceOptions& options) {
  std::vector<std::string> labels;
  for (const auto& o : options.options) labels.push_back(o.label);
  return labels;
}

TEST(ReferenceOptions, SearchSortAndTotal) {
  const MrdDatabase db = sample_database();
  struct Case {
    std::string_view column;
    std::string_view search;
    std::vector<std::string> labels;
  };
  // The search text is trimmed and compared without regard to ASCII case, and a hit in either the
  // label or the key value is enough. "  NoN \t" therefore finds "None", and "50" finds the
  // nameless team by its key.
  const Case cases[] = {
      // Sorted by full lower case; "None" sits among the rows by its label; É sorts after z.
      {"fkIDteam", "", {"Alpha", "beta", "DYN_team row 5", "Gamma", "None", "Zeta", "\xc3\x89lan"}},
      {"fkIDteam", "  NoN \t", {"None"}},
      {"fkIDteam", "e", {"beta", "DYN_team row 5" /* e in "team" */, "None", "Zeta"}},
      {"fkIDteam", "x", {}},
      {"fkIDteam", "50", {"DYN_team row 5"}},  // matches the value
      {"fkIDteam", "\xc3\xa9", {}},            // ASCII folding only: é does not find É
      {"fkIDkit", "none", {}},                 // no empty option without allowEmpty
      {"fkIDrace", "", {"None"}},              // missing target table
  };
  for (const Case& c : cases) {
    ReferenceOptions got = reference_options(db, ref(c.column), c.search, kNoOptionLimit);
    EXPECT_EQ(labels_of(got), c.labels) << c.column << " '" << c.search << "'";
    // Without a limit nothing is cut, so the total must equal the number of labels returned.
    EXPECT_EQ(got.total, c.labels.size()) << c.column << " '" << c.search << "'";
  }
  // The letters occur in the label "None" and "0" is its value, so the empty option is found
  // through both of its texts.
  for (std::string_view letter : {"n", "o", "e", "0"}) {
    auto labels = labels_of(reference_options(db, ref("fkIDteam"), letter, kNoOptionLimit));
    EXPECT_THAT(labels, ::testing::Contains("None")) << letter;
  }
}

TEST(ReferenceOptions, LimitCutsAfterCounting) {
  const MrdDatabase db = sample_database();
  ReferenceOptions got = reference_options(db, ref("fkIDteam"), "", 2);
  // Six teams and the "None" option make 7, although only two options are returned.
  EXPECT_EQ(got.total, 7u);
  EXPECT_THAT(labels_of(got), ElementsAre("Alpha", "beta"));
  // Stable among equal labels: the two key-20 rows keep row order.
  MrdDatabase same = db;
  // With all names equal, the sort may not move the teams: the values come out in row order.
  // "None" follows them because "none" sorts after "a".
  std::get<yrx_mrd::TextValues>(same.tables[0].columns[1].values).values = {"A", "A", "A", "A", "A", "A"};
  got = reference_options(same, ref("fkIDteam"), "", kNoOptionLimit);
  std::vector<std::string> values;
  for (const auto& o : got.options) values.push_back(o.value);
  EXPECT_THAT(values, ElementsAre("10", "20", "30", "20", "50", "60", "0"));
}

TEST(ReferenceLabelMaps, LastInsertedLabelWinsWhileSingleLookupTakesFirstRow) {
  const MrdDatabase db = sample_database();
  ReferenceLabelMaps maps = build_reference_label_maps(db, &kProfile, db.tables[1]);
  // There is one entry per column of the table. An entry without a map marks a plain column, while
  // a reference column gets a map even if nothing can be put into it.
  ASSERT_EQ(maps.size(), 7u);
  EXPECT_FALSE(maps[0].has_value());  // IDcyclist
  EXPECT_FALSE(maps[6].has_value());  // value_i_plain
  ASSERT_TRUE(maps[1].has_value());
  EXPECT_EQ(maps[1]->at("20"), "Gamma");  // sorted after Alpha, inserted last
  EXPECT_EQ(reference_label(db, ref("fkIDteam"), "20").label, "Alpha");
  EXPECT_EQ(maps[1]->at("0"), "None");
  EXPECT_FALSE(maps[2]->contains("0"));
  EXPECT_EQ(maps[3]->size(), 1u);  // missing target: only the empty option
  // The key column is missing and empty is not allowed, so neither a row nor "None" supplies an
  // entry.
  EXPECT_TRUE(maps[4]->empty());

  for (const auto& map : build_reference_label_maps(db, nullptr, db.tables[1])) EXPECT_FALSE(map.has_value());
}

// For keys that several options share, each map keeps the label of the option that reference_options
// sorts last (ties keep their order): the options inserted in sorted order give the same map.
TEST(ReferenceLabelMaps, DuplicatedKeysKeepTheLabelSortedLast) {
  struct Case {
    std::vector<std::int32_t> keys;
    std::vector<std::string> names;
    std::string_view key;
    std::string expected;  // of fkIDteam, which allows empty ("0" is also the "None" option)
  };
  // In the third case "a" sorts before "ab", so "ab" is inserted last and stays although it stands
  // in the first row. With key 0 the "None" option takes part too: it replaces "Alpha", which
  // sorts before it, but is replaced by "Zulu" and by "none", the latter because "None" comes
  // first among equals.
  const Case cases[] = {
      {{20, 20}, {"abc", "ABC"}, "20", "ABC"},  // equal once lower-cased: the later row
      {{20, 20}, {"ABC", "abc"}, "20", "abc"},
      {{20, 20}, {"ab", "a"}, "20", "ab"},                                // a prefix sorts first
      {{20, 20, 20}, {"zeta", "\xc3\x89lan", "b"}, "20", "\xc3\x89lan"},  // by UTF-8 bytes after lower case
      {{20, 20}, {"", "A"}, "20", "DYN_team row 1"},  // a row without a name is labelled by its number
      {{0}, {"Alpha"}, "0", "None"},
      {{0}, {"Zulu"}, "0", "Zulu"},
      {{0}, {"none"}, "0", "none"},  // ties with "None", which comes first
      {{0, 0}, {"NONE", "alpha"}, "0", "NONE"},
  };
  for (const Case& c : cases) {
    MrdDatabase db;
    db.tables.push_back(make_table("DYN_team", {int_column("IDteam", c.keys), text_column("gene_sz_name", c.names)}));
    // The cell values play no part here; the table only supplies the two reference columns, 0 with
    // the empty option and 1 without it.
    db.tables.push_back(make_table("DYN_cyclist", {int_column("fkIDteam", {0}), int_column("fkIDkit", {0})}));
    const ReferenceLabelMaps maps = build_reference_label_maps(db, &kProfile, db.tables[1]);
    const std::string what = fmt::format("{}", fmt::join(c.names, ","));
    ASSERT_TRUE(maps[0].has_value());
    EXPECT_EQ(maps[0]->at(std::string(c.key)), c.expected) << what;
    for (std::size_t column : {0u, 1u}) {
      ReferenceLabelMap sorted;
      const std::string_view name = db.tables[1].columns[column].name;
      // Replays the sorted options so that a later one overwrites an earlier one with the same
      // key, then compares the complete maps. The loop binds to a member of the returned
      // temporary, which keeps that result alive until the loop ends.
      for (auto& option : reference_options(db, ref(name), "", kNoOptionLimit).options)
        sorted.insert_or_assign(option.value, option.label);
      EXPECT_EQ(*maps[column], sorted) << what << " " << column;
    }
  }
}

TEST(CheckReferenceValue, RefusesValuesNamingNoRow) {
  const MrdDatabase db = sample_database();
  EXPECT_TRUE(check_reference_value(db, &kProfile, 1, 1, "30"));
  EXPECT_TRUE(check_reference_value(db, &kProfile, 1, 1, "0"));
  EXPECT_EQ(check_reference_value(db, &kProfile, 1, 1, "99").error(), "99 is not a valid DYN_team reference");
  // No team has the key 0, and fkIDkit does not allow the empty reference, so the text accepted
  // one column earlier is refused here.
  EXPECT_EQ(check_reference_value(db, &kProfile, 1, 2, "0").error(), "0 is not a valid DYN_team reference");
  EXPECT_TRUE(check_reference_value(db, &kProfile, 1, 6, "anything"));  // not a reference
  EXPECT_TRUE(check_reference_value(db, nullptr, 1, 1, "99"));          // no profile

  ReferenceCellState state = reference_cell_state(db, &kProfile, 1, 1, "10");
  EXPECT_EQ(state.label, "Zeta");
  EXPECT_EQ(state.valid, true);
  state = reference_cell_state(db, &kProfile, 1, 1, "99");
  EXPECT_EQ(state.label, std::nullopt);
  EXPECT_EQ(state.valid, false);
  state = reference_cell_state(db, &kProfile, 1, 6, "1");
  // The valid flag has three states: true, false, and unset where there is nothing to judge. A
  // plain column and table or column numbers out of range give the unset state, not an error.
  EXPECT_FALSE(state.valid.has_value());
  EXPECT_FALSE(reference_cell_state(db, &kProfile, 1, 99, "1").valid.has_value());
  EXPECT_FALSE(reference_cell_state(db, &kProfile, 9, 0, "1").valid.has_value());
}

// Walks through the refusals from the outermost condition inwards: no session, a session without a
// profile, then bad positions and relationships. Note the argument order: the target command takes
// a row between table and column, the options command takes no row.
TEST(ReferenceCommands, RefuseInOrder) {
  AppState state;
  EXPECT_EQ(get_reference_options(0, 0, "", 10, state).error(), "Open a database first");
  EXPECT_EQ(get_reference_target(0, 0, 0, state).error(), "Open a database first");

  open_session(state, sample_database(), nullptr);
  EXPECT_EQ(get_reference_options(1, 1, "", 10, state).error(), "This database has no active profile");
  EXPECT_EQ(get_reference_target(1, 0, 1, state).error(), "This database has no active profile");

  open_session(state, sample_database(), &kProfile);
  struct Case {
    std::uint64_t table, row, column;
    std::string options_error;  // empty: the options succeed
    std::string target_error;
  };
  // Row 3 with the plain column 6 shows that the target command checks the row before the
  // relationship. The cases with an empty options error show that options can be listed although
  // the cell's own key, the target table or the key column is missing.
  const Case cases[] = {
      {2, 0, 0, "Table index 2 does not exist", "Table index 2 does not exist"},
      {1, 0, 7, "Column index 7 does not exist in DYN_cyclist", "Column index 7 does not exist in DYN_cyclist"},
      {1, 3, 6, "value_i_plain is not a profiled relationship", "Row 3 does not exist in DYN_cyclist"},
      {1, 0, 6, "value_i_plain is not a profiled relationship", "value_i_plain is not a profiled relationship"},
      {1, 1, 1, "", "This field has no related record"},
      {1, 1, 3, "", "Related table STA_race does not exist"},
      {1, 0, 4, "", "Related key IDsponsor does not exist"},
      {1, 2, 1, "", "Related DYN_team record 99 does not exist"},
      {1, 0, 2, "", "Related DYN_team record 0 does not exist"},  // "0" looked up where empty is not allowed
  };
  for (const Case& c : cases) {
    auto options = get_reference_options(c.table, c.column, "", 10, state);
    if (c.options_error.empty()) {
      EXPECT_TRUE(options.has_value()) << c.column;
    } else {
      EXPECT_EQ(options.error(), c.options_error);
    }
    // Each case expects the target command to fail, so the error is read without testing the
    // result first.
    EXPECT_EQ(get_reference_target(c.table, c.row, c.column, state).error(), c.target_error);
  }
}

TEST(ReferenceCommands, TargetIsFirstRowWithTheKey) {
  AppState state;
  open_session(state, sample_database(), &kProfile);
  auto target = get_reference_target(1, 0, 1, state);  // fkIDteam 20: rows 1 and 3 hold it
  ASSERT_TRUE(target) << target.error();
  EXPECT_EQ(target->table_index, 0u);
  EXPECT_EQ(target->row_index, 1u);
  // The display name comes from the profile; the table itself is called DYN_team.
  EXPECT_EQ(target->table_display_name, "Teams");
}

TEST(ReferenceCommands, LimitIsClampedBetween10And500) {
  MrdDatabase db = sample_database();
  std::vector<std::int32_t> ids;
  std::vector<std::string> names;
  // The 600 teams exceed the upper limit of 500, so the cut can be seen. The names are padded to
  // three digits, which the search at the end relies on.
  for (int i = 0; i < 600; ++i) {
    ids.push_back(1000 + i);
    names.push_back(fmt::format("Team {:03}", i));
  }
  db.tables[0] = make_table("DYN_team", {int_column("IDteam", ids), text_column("gene_sz_name", names)});
  AppState state;
  open_session(state, std::move(db), &kProfile);
  // Pairs of requested and effective limit: 0 is raised to 10, 10000 is lowered to 500, and values
  // in between pass unchanged.
  const std::pair<std::uint64_t, std::size_t> cases[] = {{0, 10}, {10, 10}, {11, 11}, {500, 500}, {10000, 500}};
  for (auto [limit, expected] : cases) {
    auto got = get_reference_options(1, 1, "", limit, state);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->options.size(), expected) << limit;
    EXPECT_EQ(got->total, 601u) << limit;  // every team and "None"
  }
  // Trimmed and folded, the search is "team 1". Because of the padding it misses "Team 001" and
  // "Team 010", and the keys 1000 to 1599 do not contain it, which leaves exactly one hundred
  // hits. The limit 0 is raised to 10 here as well.
  auto searched = get_reference_options(1, 1, " TEAM 1", 0, state);
  ASSERT_TRUE(searched);
  EXPECT_EQ(searched->total, 100u);  // Team 100 to Team 199
  EXPECT_EQ(searched->options.size(), 10u);
}

TEST(ReferenceCommands, PoisonedLockIsUnavailable) {
  AppState state;
  open_session(state, sample_database(), &kProfile);
  // The session is open with a valid profile, so the refusal can only come from the unusable lock.
  poison_editor_state(state);
  EXPECT_EQ(get_reference_options(1, 1, "", 10, state).error(), "Editor state is unavailable");
  EXPECT_EQ(get_reference_target(1, 0, 1, state).error(), "Editor state is unavailable");
}

}  // namespace
}  // namespace spokewright
