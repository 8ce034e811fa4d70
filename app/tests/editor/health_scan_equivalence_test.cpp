// The health scan compares keys as values where that is the same as comparing their texts, keeps its
// keys in flat tables and may run its checks side by side. None of that may change a report: these
// tests hold it against a plain scan that formats every key and compares texts in node-based sets, over
// profile databases with every kind of fault and over random tables that pair every key type with every
// other.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "editor/health.hpp"
#include "editor/references.hpp"
#include "fixtures/editor_fixtures.hpp"
#include "fixtures/profile_fixtures.hpp"
#include "profiles/display_names.hpp"
#include "text/cell_value.hpp"
#include "text/number.hpp"
#include "text/utf8.hpp"

namespace spokewright {
namespace {

using yrx_mrd::MrdColumn;
using yrx_mrd::MrdDatabase;
using yrx_mrd::MrdTable;

// ---- The plain scan: every key by its text, every reference through reference_label. ----

const MrdTable* table_named(const MrdDatabase& db, std::string_view name, std::size_t* index = nullptr) {
  // The first table of a name wins, and later ones with the same name are not looked at. The index
  // is written only on a match, so a caller must test the returned pointer before relying on it.
  for (std::size_t i = 0; i < db.tables.size(); ++i)
    if (db.tables[i].name == name) {
      if (index != nullptr) *index = i;
      return &db.tables[i];
    }
  return nullptr;
}

// Same rules as table_named: first match, null when there is none, index written only on a match.
const MrdColumn* column_named(const MrdTable& table, std::string_view name, std::size_t* index = nullptr) {
  for (std::size_t i = 0; i < table.columns.size(); ++i)
    if (table.columns[i].name == name) {
      if (index != nullptr) *index = i;
      return &table.columns[i];
    }
  return nullptr;
}

// The number of rows that both the table and the column hold. With 10 declared rows, a column of 9
// values gives 9 and one of 11 gives 10, so a column of the wrong length is not read past its end.
std::size_t rows_of(const MrdTable& table, const MrdColumn& column) {
  return std::min<std::size_t>(table.row_count, yrx_mrd::value_count(column.values));
}

// The reference answer for the fast scan, kept simple on purpose: its worth lies in being easy to
// check by eye. The order in which it adds issues matters as much as their content, because
// expect_same_scan compares the lists in order. It keeps a reference and a pointer to its inputs,
// which must outlive it.
class PlainScan {
 public:
  PlainScan(const MrdDatabase& db, const GameProfile* profile) : db_(db), profile_(profile) {}

  // Columns and identifiers come first, table by table, then references, then workspace links.
  // References have to run before the links, since they fill examined_, which the links consult.
  // The result is moved out at the end, so an object is good for one run.
  HealthScan run() {
    for (std::size_t t = 0; t < db_.tables.size(); ++t) {
      const MrdTable& table = db_.tables[t];
      for (std::size_t c = 0; c < table.columns.size(); ++c) column_values(t, c);
      primary_ids(t);
    }
    if (profile_ != nullptr) {
      references();
      workspace_links();
    }
    return std::move(scan_);
  }

 private:
  // Builds one issue and appends it. A missing row means that the issue concerns the whole column.
  // With a profile, the table and column names become display names, while the detail text built
  // by the callers keeps the raw column name.
  void add(std::string_view code, std::size_t t, std::size_t c, std::optional<std::size_t> row,
           const std::string& value, std::string_view title, std::string detail, bool fatal = false) {
    const MrdTable& table = db_.tables[t];
    HealthIssue issue;
    // The row is not part of the id, so two rows of one column with the same bad value share it:
    // both rows of column 1 in table 0 that hold 6 give broken_reference:0:1:6.
    issue.id = fmt::format("{}:{}:{}:{}", code, t, c, value);
    issue.severity = IssueSeverity::kError;
    issue.fatal = fatal;
    issue.code = std::string(code);
    issue.table_index = t;
    issue.table_name = profile_ != nullptr ? table_display_name(*profile_, table.name) : table.name;
    if (row) issue.row_index = *row;
    issue.column_index = c;
    if (c < table.columns.size()) {
      const std::string& raw = table.columns[c].name;
      issue.column_name = profile_ != nullptr ? column_display_name(*profile_, table.name, raw) : raw;
    }
    issue.title = std::string(title);
    issue.detail = std::move(detail);
    scan_.issues.push_back(std::move(issue));
  }

  // Runs over every stored value up to the column's own count, not the table's row count, so
  // surplus values at the end of an overlong column are checked as well.
  void column_values(std::size_t t, std::size_t c) {
    const MrdTable& table = db_.tables[t];
    const MrdColumn& column = table.columns[c];
    const std::size_t count = yrx_mrd::value_count(column.values);
    // The only issue raised as fatal. The later checks keep running on the rows that can still be
    // read.
    if (count != table.row_count)
      add("column_length", t, c, std::nullopt, std::to_string(count), "Inconsistent column length",
          fmt::format("{} contains {} values but the table declares {} rows.", column.name, count, table.row_count),
          true);
    if (const auto* floats = std::get_if<yrx_mrd::FloatValues>(&column.values)) {
      for (std::size_t r = 0; r < count; ++r) {
        // Floats are stored as their bit patterns and have to be converted before they can be
        // tested.
        const float value = yrx_mrd::float_from_bits(floats->values[r]);
        if (std::isfinite(value)) continue;
        std::string text;
        append_float_text(text, value);
        add("non_finite_number", t, c, r, text, "Invalid numeric value",
            fmt::format("{} contains a non-finite number.", column.name));
      }
    }
    if (const auto* lists = std::get_if<yrx_mrd::FloatListValues>(&column.values)) {
      for (std::size_t r = 0; r < count; ++r) {
        // A list gives at most one issue however many of its elements are infinite or NaN, and the
        // id carries the text of the whole list.
        bool finite = true;
        for (auto bits : lists->values[r]) finite = finite && std::isfinite(yrx_mrd::float_from_bits(bits));
        if (finite) continue;
        add("non_finite_number", t, c, r, profile_cell_text(column, r), "Invalid numeric list",
            fmt::format("{} contains a non-finite number.", column.name));
      }
    }
  }

  // Applies only when the first column's name starts with ID and its length equals the row count.
  // A column of the wrong length has already been reported, and skipping it keeps the loop below
  // within its values.
  void primary_ids(std::size_t t) {
    const MrdTable& table = db_.tables[t];
    if (table.columns.empty() || !table.columns[0].name.starts_with("ID") ||
        yrx_mrd::value_count(table.columns[0].values) != table.row_count)
      return;
    const MrdColumn& column = table.columns[0];
    // Maps each text to the first row that used it. Repeats are not stored, so a third or fourth
    // occurrence also names the first row. Rows are counted from one in the message: a repeat of
    // row index 4 reads "already used by row 5".
    std::map<std::string, std::size_t> first_row;
    for (std::size_t r = 0; r < table.row_count; ++r) {
      const std::string text = format_cell_value(column, r);
      // Trimming decides only whether the identifier is blank. The untrimmed text is the key, so
      // "5" and " 5" are two different identifiers.
      if (trim_white_space(text).empty()) {
        add("missing_primary_id", t, 0, r, "", "Missing record identifier", fmt::format("{} is empty.", column.name));
      } else if (auto it = first_row.find(text); it != first_row.end()) {
        add("duplicate_primary_id", t, 0, r, text, "Duplicate record identifier",
            fmt::format("{} value {} is already used by row {}.", column.name, text, it->second + 1));
      } else {
        first_row.emplace(text, r);
      }
    }
  }

  // Tests the references the profile declares, in the profile's order rather than the order of the
  // tables in the database.
  void references() {
    for (const TableDescriptor& descriptor : profile_->tables) {
      std::size_t t = 0;
      const MrdTable* table = table_named(db_, descriptor.name, &t);
      if (table == nullptr) continue;
      for (const ReferenceDescriptor& reference : descriptor.references) {
        // Noted before the column is looked up, so a declared reference counts as examined even if
        // its column is missing. A table that is absent is skipped earlier and notes nothing.
        examined_.insert(fmt::format("{}:{}:{}:{}", descriptor.name, reference.column, reference.target_table,
                                     reference.target_key));
        std::size_t c = 0;
        const MrdColumn* column = column_named(*table, reference.column, &c);
        if (column == nullptr) continue;
        for (std::size_t r = 0; r < rows_of(*table, *column); ++r) {
          const std::string text = format_cell_value(*column, r);
          // Counts every value tested, broken or not. The total is compared too, so the fast scan
          // may not leave out a value without accounting for it.
          ++scan_.checked_references;
          if (reference_label(db_, reference, text).valid) continue;
          add("broken_reference", t, c, r, text, "Broken relationship",
              fmt::format("{} value {} does not identify a record in {}.", column->name, text, reference.target_table));
        }
      }
    }
  }

  // Turns each workspace's linked records and collections into child-to-parent relations and tests
  // those that no declared reference, and no earlier link, has covered. Linked records come before
  // collections, which fixes the order of the issues.
  void workspace_links() {
    for (const WorkspaceDescriptor& workspace : profile_->workspaces) {
      const MrdTable* parent = table_named(db_, workspace.table);
      if (parent == nullptr) continue;
      // Views into the profile's strings, which live longer than this function.
      struct Relation {
        std::string_view child_table, child_column, parent_column;
      };
      std::vector<Relation> relations;
      // As the scan has it: a linked record keyed by a foreign key of the record is a forward link.
      for (const LinkedRecordDescriptor& linked : workspace.linked_records)
        if (!linked.local_column.starts_with("fkID"))
          relations.push_back({linked.table, linked.target_column, linked.local_column});
      for (const CollectionDescriptor& collection : workspace.collections)
        relations.push_back({collection.table, collection.foreign_column, collection.key_column});
      for (const Relation& relation : relations) {
        // insert() reports false when the four names are already present, from a declared
        // reference or an earlier workspace, and the relation is skipped so that no value is
        // counted or reported twice.
        if (!examined_
                 .insert(fmt::format("{}:{}:{}:{}", relation.child_table, relation.child_column, parent->name,
                                     relation.parent_column))
                 .second)
          continue;
        std::size_t child_index = 0;
        const MrdTable* child = table_named(db_, relation.child_table, &child_index);
        const MrdColumn* parent_column = column_named(*parent, relation.parent_column);
        if (child == nullptr || parent_column == nullptr) continue;
        // Plain membership by exact text. Unlike a declared reference, a link has no value that
        // stands for "none": a child holding 0 is broken unless some parent row also reads 0.
        std::set<std::string> parent_texts;
        for (std::size_t r = 0; r < rows_of(*parent, *parent_column); ++r)
          parent_texts.insert(format_cell_value(*parent_column, r));
        std::size_t c = 0;
        const MrdColumn* child_column = column_named(*child, relation.child_column, &c);
        if (child_column == nullptr) continue;
        for (std::size_t r = 0; r < rows_of(*child, *child_column); ++r) {
          const std::string text = format_cell_value(*child_column, r);
          ++scan_.checked_references;
          if (parent_texts.contains(text)) continue;
          add("broken_workspace_reference", child_index, c, r, text, "Broken workspace relationship",
              fmt::format("{} value {} does not identify a record in {}.", child_column->name, text, parent->name));
        }
      }
    }
  }

  const MrdDatabase& db_;
  // Null means that no profile was recognised; the reference and link checks are then left out and
  // raw names are used.
  const GameProfile* profile_;
  HealthScan scan_;
  // Keys of the form child table, child column, parent table, parent column, joined by colons.
  std::unordered_set<std::string> examined_;
};

std::string describe(const HealthIssue& issue) {
  return fmt::format("{} | {} {} {} | {} {} | row {} col {} {} | {} | {}", issue.id, static_cast<int>(issue.severity),
                     issue.fatal, issue.introduced, issue.code, issue.table_index,
                     issue.row_index ? std::to_string(*issue.row_index) : "-",
                     issue.column_index ? std::to_string(*issue.column_index) : "-",
                     issue.column_name.value_or("<none>"), issue.title, issue.detail) +
         " | " + issue.table_name;
}

// The number of checked references goes in as a last line, so one vector comparison covers both
// the issues and the count.
std::vector<std::string> describe(const HealthScan& scan) {
  std::vector<std::string> lines;
  for (const HealthIssue& issue : scan.issues) lines.push_back(describe(issue));
  lines.push_back(fmt::format("checked {}", scan.checked_references));
  return lines;
}

// The fast scan, on one thread and on several, answers what the plain scan answers.
void expect_same_scan(const MrdDatabase& db, const GameProfile* profile, const std::string& name) {
  // Computed once and held against both thread counts. Vector equality depends on order, so
  // running checks side by side must not let issues arrive in a different sequence.
  const std::vector<std::string> expected = describe(PlainScan(db, profile).run());
  for (std::size_t threads : {1, 3}) {
    const std::vector<std::string> actual = describe(scan_database_health(db, profile, threads));
    EXPECT_EQ(actual, expected) << name << " on " << threads << " thread(s)";
  }
}

// splitmix64: the same sequence everywhere.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  // Unsigned arithmetic wraps by definition, so the sequence does not depend on the platform. The
  // distributions of the standard library give no such promise, which is why the helpers below use
  // plain remainders.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1. n must not be zero, because the remainder would be undefined.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  // chance(30) is true for the draws 0 to 29 out of 100, so 0 never happens and 100 always does.
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
  template <typename T>
  const T& pick(const std::vector<T>& list) {
    // The list must not be empty, for the same reason as in below().
    return list[below(list.size())];
  }

 private:
  std::uint64_t state_;
};

// ---- Profile databases with every fault kind. ----

template <typename Values>
Values* values_of(MrdDatabase& db, std::string_view table, std::string_view column) {
  // Stops at the first column of that name and returns null if it holds another type, just as it
  // does when nothing matches. The pointer leads into the column itself, so it becomes stale once
  // the column's values are replaced by another type.
  for (auto& t : db.tables)
    if (t.name == table)
      for (auto& c : t.columns)
        if (c.name == column) return std::get_if<Values>(&c.values);
  return nullptr;
}

// Every fault the scan knows, in places the profile's references and workspace links read.
void add_every_fault(MrdDatabase& db, const GameProfile& profile) {
  // Broken references, a repeated identifier and a NaN, from the fixture builder's own faults, and more:
  auto* teams = values_of<yrx_mrd::IntegerValues>(db, "DYN_cyclist", "fkIDteam");
  // A failed ASSERT leaves only this helper, not the test that called it; the caller therefore
  // asks HasFatalFailure() afterwards.
  ASSERT_NE(teams, nullptr);
  teams->values[1] = 0;        // a free agent: allowed
  teams->values[2] = -7;       // no such team
  teams->values[3] = 1 << 30;  // far outside every key range
  auto* cyclist_ids = values_of<yrx_mrd::IntegerValues>(db, "DYN_cyclist", "IDcyclist");
  ASSERT_NE(cyclist_ids, nullptr);
  cyclist_ids->values[5] = cyclist_ids->values[4];  // a repeated identifier that other tables point at
  // A float list with a non-finite element, and infinities in a float column.
  bool list_fault = false;
  for (auto& table : db.tables)
    for (auto& column : table.columns) {
      if (auto* lists = std::get_if<yrx_mrd::FloatListValues>(&column.values); lists && !list_fault) {
        for (auto& list : lists->values)
          if (!list.empty()) {
            // Only the first non-empty list is damaged. The break ends the loop over that column's
            // lists, and list_fault keeps all later columns from being touched.
            list.back() = yrx_mrd::float_to_bits(-std::numeric_limits<float>::infinity());
            list_fault = true;
            break;
          }
      }
    }
  auto* abilities = values_of<yrx_mrd::FloatValues>(db, "DYN_cyclist", "value_f_current_ability");
  ASSERT_NE(abilities, nullptr);
  abilities->values[6] = yrx_mrd::float_to_bits(std::numeric_limits<float>::infinity());
  // Every child of every workspace collection gets one row naming no parent.
  for (const WorkspaceDescriptor& workspace : profile.workspaces)
    for (const CollectionDescriptor& collection : workspace.collections)
      if (auto* child = values_of<yrx_mrd::IntegerValues>(db, collection.table, collection.foreign_column);
          child != nullptr && !child->values.empty())
        child->values.back() = 987654;
  // A text identifier column: blank and repeated texts.
  for (auto& table : db.tables) {
    if (table.name != "STA_region") continue;
    std::vector<std::string> ids;
    // The texts are taken before the column is replaced, so the rows not changed below keep
    // identifiers that read the same as before, now as text instead of their former type.
    for (std::size_t r = 0; r < table.row_count; ++r) ids.push_back(format_cell_value(table.columns[0], r));
    // Rows 0 and 1 both count as missing, since a lone space is trimmed away. Row 3 repeats row 2.
    // Row 4 differs from row 2 only by a leading space and is therefore a separate identifier. The
    // table needs at least five rows for this.
    ids[0] = " ";
    ids[1] = "";
    ids[3] = ids[2];
    ids[4] = " " + ids[2];
    table.columns[0].values = yrx_mrd::TextValues{ids};
  }
  // A key column one value short: the table loses its identifier checks, its keys lose their last row.
  auto* team_ids = values_of<yrx_mrd::IntegerValues>(db, "DYN_team", "IDteam");
  ASSERT_NE(team_ids, nullptr);
  // The count no longer equals the declared rows, which gives the fatal length issue. References
  // to the team in the last row lose their target.
  team_ids->values.pop_back();
}

// Each profile and seed is compared three times: with the fixture's own faults, after
// add_every_fault, and after random changes to integers on top of that.
TEST(HealthScanEquivalence, ProfileDatabasesWithEveryFaultKind) {
  for (const GameProfile& profile : game_profiles()) {
    for (std::uint64_t seed : {1, 2}) {
      MrdDatabase db = fixtures::build_profile_database(
          profile, {.cyclists = 80,
                    .seed = seed,
                    .faults = {.broken_reference = true, .duplicate_id = true, .non_finite_float = true}});
      expect_same_scan(db, &profile, fmt::format("{} clean, seed {}", profile.id, seed));
      add_every_fault(db, profile);
      // Stops here if the helper gave up halfway, since the expectations below count on all of its
      // damage being in place.
      if (HasFatalFailure()) return;
      const HealthScan scan = scan_database_health(db, &profile);
      // Shows that every kind of issue really occurs. Two scans that both missed a kind would
      // otherwise agree without proving anything.
      std::set<std::string> codes;
      for (const HealthIssue& issue : scan.issues) codes.insert(issue.code);
      EXPECT_EQ(codes, (std::set<std::string>{"broken_reference", "broken_workspace_reference", "column_length",
                                              "duplicate_primary_id", "missing_primary_id", "non_finite_number"}))
          << profile.id;
      expect_same_scan(db, &profile, fmt::format("{} with faults, seed {}", profile.id, seed));
      // Random damage to the numbers that references and links read.
      Random random(seed);
      // 200 attempts, not 200 changes: tables without rows and columns that are not integers are
      // passed over.
      for (int i = 0; i < 200; ++i) {
        MrdTable& table = db.tables[random.below(db.tables.size())];
        if (table.columns.empty() || table.row_count == 0) continue;
        auto* ints = std::get_if<yrx_mrd::IntegerValues>(&table.columns[random.below(table.columns.size())].values);
        if (ints == nullptr || ints->values.empty()) continue;
        // Values run from -3 to 696, so some hit existing keys and others miss them.
        ints->values[random.below(ints->values.size())] = static_cast<std::int32_t>(random.below(700)) - 3;
      }
      expect_same_scan(db, &profile, fmt::format("{} damaged, seed {}", profile.id, seed));
    }
  }
  // Without a profile only the column and identifier checks run.
  MrdDatabase db = fixtures::build_profile_database(game_profiles()[0], {.cyclists = 20});
  add_every_fault(db, game_profiles()[0]);
  // The same damage without a profile: no reference or link is checked, and names stay raw.
  expect_same_scan(db, nullptr, "no profile");
}

// ---- Random tables pairing every key type with every other. ----

enum Kind { kInteger, kShort, kByte, kText, kFloat, kBoolean, kFloatList, kIntegerList, kKindCount };
// Indexed by Kind, so the order must follow the enum, as must the type list in kind_type.
// kKindCount is the number of kinds and has no entry.
constexpr const char* kKindNames[] = {"int", "short", "byte", "text", "float", "bool", "floats", "ints"};

// Values from small pools that meet across types: 5, "5", " 5", "05", 5.0f, [5] ... and, for some
// columns, integers spread far apart, so the keys fall outside any dense range.
class ValueSource {
 public:
  // Shares the caller's generator instead of owning one. Each draw moves the common sequence on,
  // so adding or reordering draws changes all later values.
  explicit ValueSource(Random& random) : random_(random) {}

  std::int32_t integer(bool wide) {
    if (wide && random_.chance(50)) {
      static const std::vector<std::int32_t> far = {std::numeric_limits<std::int32_t>::min(),
                                                    std::numeric_limits<std::int32_t>::max(),
                                                    1 << 20,
                                                    -(1 << 24),
                                                    1000003,
                                                    77777777};
      // Neighbours 65536 apart, wrapping at the ends of the range.
      const auto step = static_cast<std::uint32_t>(random_.below(3)) * 65536u;
      // Added as unsigned because signed overflow is undefined. The largest int plus 65536 wraps
      // round to -2147418113 and stays usable as a key.
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(random_.pick(far)) + step);
    }
    // Only 16 values, from -3 to 12, for up to 30 rows: repeats within a column and matches
    // between columns are common.
    return static_cast<std::int32_t>(random_.below(16)) - 3;
  }

  std::string text() {
    // Spellings that look like a number, a Boolean or a list but need not equal one as text: "05",
    // " 5" and "+5" are all different from "5". Blank texts are here as well, to reach the
    // missing-identifier check.
    static const std::vector<std::string> odd = {
        "",   " ",    "  ",    "0",   "-0",     "00",       "05",         " 5",          "5 ",
        "+5", "true", "false", "1.5", "[1, 2]", "(1, 2)",   "NaN",        "inf",         "-inf",
        "[]", "()",   "[1.0]", "x",   "\t7",    "\xC3\xA9", "2147483647", "-2147483648", "1000003"};
    // A little over half the texts are the plain decimal form of a small integer, the form that
    // can match a key in an integer column.
    if (random_.chance(55)) return std::to_string(integer(false));
    return random_.pick(odd);
  }

  float real() {
    // Negative zero, NaN, infinity and values far from 1 test how floats are turned into text. The
    // infinite and NaN ones also raise the non-finite issue.
    static const std::vector<float> odd = {
        -0.0f, 0.5f, 1.5f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
        1e20f, 1e-7f};
    if (random_.chance(70)) return static_cast<float>(integer(false));
    return random_.pick(odd);
  }

  // Makes an empty column of the wanted type first, then lets std::visit find the matching branch
  // and append one value per row.
  MrdColumn column(Kind kind, std::string name, std::size_t rows, bool wide) {
    MrdColumn column{yrx_mrd::empty_values(kind_type(kind)), std::move(name), 0};
    std::visit(
        [&](auto& typed) {
          using V = std::decay_t<decltype(typed)>;
          for (std::size_t r = 0; r < rows; ++r) {
            if constexpr (std::is_same_v<V, yrx_mrd::IntegerValues>) {
              typed.values.push_back(integer(wide));
            } else if constexpr (std::is_same_v<V, yrx_mrd::ShortValues>) {
              // Wide shorts start at -30000 and grow with the row. Tables have at most 30 rows, so
              // the values stay within 16 bits.
              typed.values.push_back(static_cast<std::int16_t>(wide && random_.chance(30) ? -30000 + static_cast<int>(r)
                                                                                          : integer(false)));
            } else if constexpr (std::is_same_v<V, yrx_mrd::ByteValues>) {
              // -128 is the lowest value a signed byte can hold, the far end of its range.
              typed.values.push_back(static_cast<std::int8_t>(wide && random_.chance(30) ? -128 : integer(false)));
            } else if constexpr (std::is_same_v<V, yrx_mrd::TextValues>) {
              typed.values.push_back(text());
            } else if constexpr (std::is_same_v<V, yrx_mrd::FloatValues>) {
              typed.values.push_back(yrx_mrd::float_to_bits(real()));
            } else if constexpr (std::is_same_v<V, yrx_mrd::BooleanValues>) {
              typed.values.push_back(static_cast<std::uint8_t>(random_.below(3)));  // 2 reads "true" as 1 does
            } else if constexpr (std::is_same_v<V, yrx_mrd::FloatListValues>) {
              std::vector<yrx_mrd::FloatBits> list;
              // Lists have 0, 1 or 2 elements, so empty lists occur as keys too.
              for (std::size_t i = random_.below(3); i > 0; --i) list.push_back(yrx_mrd::float_to_bits(real()));
              typed.values.push_back(std::move(list));
            } else {
              std::vector<std::int32_t> list;
              for (std::size_t i = random_.below(3); i > 0; --i) list.push_back(integer(false));
              typed.values.push_back(std::move(list));
            }
          }
        },
        column.values);
    return column;
  }

 private:
  static yrx_mrd::MrdDataType kind_type(Kind kind) {
    using T = yrx_mrd::MrdDataType;
    // Same order as Kind. kKindCount must not be passed, as it would read past the end.
    constexpr T types[] = {T::Integer, T::Short, T::Byte, T::Text, T::Float, T::Boolean, T::FloatList, T::IntegerList};
    return types[kind];
  }

  // Must outlive this object.
  Random& random_;
};

// A profile over the random tables: every probe column of every type refers to the key column of every
// type, and the workspaces link a second set of probe columns to the same keys (plus links that repeat
// a reference, linked records read backwards or not, and names that exist nowhere).
class RandomProfile {
 public:
  // Profile descriptors hold views and spans, not copies, so the order of construction matters:
  // strings go into texts_, each vector is filled completely, and only then is a span taken over
  // it.
  RandomProfile() {
    // Stores the string and returns a view of it. A deque does not move its elements when it grows
    // at the end, so earlier views stay valid; a vector could relocate short strings and leave the
    // views dangling.
    auto text = [this](std::string s) -> std::string_view { return texts_.emplace_back(std::move(s)); };
    // Eight probe types times eight key types give 64 references. The last flag alternates with
    // the sum of the indices, so every key type is met with both settings.
    for (int probe = 0; probe < kKindCount; ++probe)
      for (int key = 0; key < kKindCount; ++key)
        references_.push_back({text(fmt::format("fk_{}", kKindNames[probe])),
                               text(fmt::format("K_{}", kKindNames[key])),
                               text(fmt::format("ID{}", kKindNames[key])),
                               {},
                               " ",
                               (probe + key) % 2 == 0});
    // Three references that cannot be followed: the target table, the target key and the referring
    // column are missing in turn. Both scans must agree on what such references report and count.
    references_.push_back({"fk_int", "K_missing", "IDint", {}, " ", true});
    references_.push_back({"fk_int", "K_int", "no_such_key", {}, " ", false});
    references_.push_back({"no_such_column", "K_int", "IDint", {}, " ", false});
    // Takes a span over references_, so nothing may be added to that vector after this point.
    tables_.push_back({"P", "Probes", {}, references_});
    tables_.push_back({"K_missing_too", "Nothing", {}, {}});
    for (int key = 0; key < kKindCount; ++key) {
      const std::string_view parent = text(fmt::format("K_{}", kKindNames[key]));
      // Positions are noted instead of spans, because collections_ and linked_ keep growing
      // through the loop and may reallocate.
      const std::size_t first = collections_.size();
      for (int probe = 0; probe < kKindCount; ++probe)
        collections_.push_back({text(fmt::format("c{}", probe)),
                                "Children",
                                "Q",
                                text(fmt::format("alt_{}", kKindNames[key])),
                                text(fmt::format("fk_{}", kKindNames[probe])),
                                {}});
      // The same link as a declared reference of P: tested once, as the reference.
      collections_.push_back({"same",
                              "Same",
                              "P",
                              text(fmt::format("ID{}", kKindNames[key])),
                              text(fmt::format("fk_{}", kKindNames[key])),
                              {}});
      // The parent has no such column, so the relation must be dropped without an issue.
      collections_.push_back({"none", "None", "Q", "no_such_parent_column", "fk_int", {}});
      const std::size_t linked_first = linked_.size();
      // The local column starts with ID, not fkID, so this record is read backwards, as a link
      // from Q to the parent. The one after it has a local column starting with fkID and is passed
      // over by the plain scan.
      linked_.push_back({"Back", "Q", text(fmt::format("ID{}", kKindNames[key])), "fk_text", {}, false});
      linked_.push_back({"Forward", "Q", "fkIDskipped", "fk_int", {}, true});
      workspace_spans_.push_back({first, collections_.size() - first, linked_first, linked_.size() - linked_first});
      workspace_parents_.push_back(parent);
    }
    // One more workspace, whose parent table is never created. It borrows the first collection,
    // and nothing in it may be tested.
    workspace_parents_.push_back("K_missing");
    workspace_spans_.push_back({0, 1, 0, 0});
    // Second pass: collections_ and linked_ are complete by now, so spans over them hold.
    for (std::size_t i = 0; i < workspace_spans_.size(); ++i) {
      const auto [c0, cn, l0, ln] = workspace_spans_[i];
      workspaces_.push_back({text(fmt::format("w{}", i)),
                             "Workspace",
                             "",
                             workspace_parents_[i],
                             {},
                             {},
                             {},
                             std::span(linked_).subspan(l0, ln),
                             std::span(collections_).subspan(c0, cn),
                             {}});
    }
    // Assigned last, when tables_ and workspaces_ have stopped growing.
    profile = GameProfile{"random", "Random", "R", {}, tables_, workspaces_};
  }
  // A copy's profile would still point into the vectors and strings of the original. Declaring
  // this also keeps the class from being moved.
  RandomProfile(const RandomProfile&) = delete;

  GameProfile profile;

 private:
  struct Span {
    std::size_t c0, cn, l0, ln;
  };
  // Owns the composed names that the descriptors view, so it has to live as long as profile is in
  // use.
  std::deque<std::string> texts_;
  std::vector<ReferenceDescriptor> references_;
  std::vector<TableDescriptor> tables_;
  std::vector<CollectionDescriptor> collections_;
  std::vector<LinkedRecordDescriptor> linked_;
  std::vector<Span> workspace_spans_;
  std::vector<std::string_view> workspace_parents_;
  std::vector<WorkspaceDescriptor> workspaces_;
};

// Draws one database that fits RandomProfile: a K table for each key type, the probe tables P and
// Q, some damage to column lengths and a random order of tables.
MrdDatabase random_database(Random& random) {
  ValueSource source(random);
  MrdDatabase db;
  // One table in ten is empty; the others have 1 to 30 rows.
  auto rows = [&] { return random.chance(10) ? std::size_t{0} : 1 + random.below(30); };
  // Key tables: an identifier column of the type and a second key column of the same type.
  for (int key = 0; key < kKindCount; ++key) {
    const std::size_t n = rows();
    // Drawn once per table, so the identifier column and the second key column come from the same
    // pool.
    const bool wide = random.chance(40);
    MrdTable table{fmt::format("K_{}", kKindNames[key]), {}, n, 0, 0};
    table.columns.push_back(source.column(static_cast<Kind>(key), fmt::format("ID{}", kKindNames[key]), n, wide));
    table.columns.push_back(source.column(static_cast<Kind>(key), fmt::format("alt_{}", kKindNames[key]), n, wide));
    db.tables.push_back(std::move(table));
    // Sometimes a second table of the same name, which nothing may read.
    if (random.chance(20))
      db.tables.push_back(
          MrdTable{fmt::format("K_{}", kKindNames[key]),
                   {source.column(static_cast<Kind>(key), fmt::format("ID{}", kKindNames[key]), 3, true)},
                   3,
                   0,
                   0});
  }
  // Probe tables: P for the references, Q for the workspace links, one column of each type.
  for (const char* name : {"P", "Q"}) {
    const std::size_t n = rows();
    MrdTable table{name, {}, n, 0, 0};
    // Drawn from just 16 values, so the probe tables regularly repeat identifiers of their own.
    table.columns.push_back(source.column(kInteger, fmt::format("ID{}", name), n, false));
    for (int probe = 0; probe < kKindCount; ++probe)
      table.columns.push_back(
          source.column(static_cast<Kind>(probe), fmt::format("fk_{}", kKindNames[probe]), n, random.chance(30)));
    db.tables.push_back(std::move(table));
  }
  // Columns shorter or longer than their table: fatal, and only the rows both hold are read.
  for (int i = 0; i < 3; ++i) {
    if (!random.chance(30)) continue;
    MrdTable& table = db.tables[random.below(db.tables.size())];
    if (table.columns.empty()) continue;
    MrdColumn& column = table.columns[random.below(table.columns.size())];
    std::visit(
        [&](auto& typed) {
          // Either drops the last value or appends a copy of the first, which puts an intact
          // column off by one. A column without values is left alone, as there is nothing to drop
          // or copy.
          if (random.chance(50) && !typed.values.empty()) {
            typed.values.pop_back();
          } else if (!typed.values.empty()) {
            typed.values.push_back(typed.values.front());
          }
        },
        column.values);
  }
  // Shuffle the tables' order, so table indices differ from the profile's order.
  for (std::size_t i = db.tables.size(); i > 1; --i) std::swap(db.tables[i - 1], db.tables[random.below(i)]);
  // Where two tables share a name, the shuffle decides which comes first, so the small wide one
  // can end up as the table that is read.
  return db;
}

TEST(HealthScanEquivalence, RandomTablesPairingEveryKeyType) {
  // Built once for all rounds, since only the data changes. It must stay alive while profile is
  // used.
  const RandomProfile random_profile;
  // The seed is fixed, so a round that fails will fail again in the next run.
  Random random(2026);
  std::size_t broken = 0;
  for (int round = 0; round < 40; ++round) {
    const MrdDatabase db = random_database(random);
    expect_same_scan(db, &random_profile.profile, fmt::format("round {}", round));
    expect_same_scan(db, nullptr, fmt::format("round {} without a profile", round));
    if (HasFailure()) return;  // one round's diff is enough to read
    for (const HealthIssue& issue : scan_database_health(db, &random_profile.profile).issues)
      broken += issue.code == "broken_reference" || issue.code == "broken_workspace_reference" ? 1 : 0;
  }
  // Agreement would mean little if no link were ever broken, so at least one must have turned up
  // over the 40 rounds.
  EXPECT_GT(broken, 0u);
}

// Keys that meet only by text: an integer 5 and a text "5" match, " 5", "05" and 5.0f's "5" are looked
// at as texts too, and Boolean bytes 1 and 2 both read "true".
constexpr ReferenceDescriptor kCrossRefs[] = {
    {"fk_text", "K", "IDint", {}, " ", false},
    {"fk_int", "T", "IDtext", {}, " ", false},
    {"fk_bool", "B", "IDbool", {}, " ", false},
};
constexpr TableDescriptor kCrossTables[] = {{"P", "Probes", {}, kCrossRefs}};
// The arrays above have static storage, which the spans in this profile rely on. There are no
// workspaces, so only the three references are tested.
constexpr GameProfile kCrossProfile{"cross", "Cross", "C", {}, kCrossTables, {}};

TEST(HealthScanEquivalence, CrossTypeKeysMeetByText) {
  using namespace spokewright::testing;
  MrdDatabase db;
  // The first column's name does not start with ID, so this table gets no identifier check and
  // every issue below is a broken reference.
  db.tables.push_back(make_table("P", {text_column("fk_text", {"5", " 5", "05", "-0", "7"}),
                                       int_column("fk_int", {5, 5, 0, 6, 7}),
                                       {yrx_mrd::BooleanValues{{1, 2, 0, 1, 1}}, "fk_bool", 0}}));
  db.tables.push_back(make_table("K", {int_column("IDint", {5, 0, 7})}));
  db.tables.push_back(make_table("T", {text_column("IDtext", {"5", "0", " 7"})}));
  // The key byte is 2 and the probes hold 1, 2 and 0, so a comparison of raw bytes would wrongly
  // reject the probes holding 1.
  db.tables.push_back(make_table("B", {{yrx_mrd::BooleanValues{{2}}, "IDbool", 0}}));
  const HealthScan scan = scan_database_health(db, &kCrossProfile, 1);
  std::vector<std::string> ids;
  for (const HealthIssue& issue : scan.issues) ids.push_back(issue.id);
  // Written out by hand, independent of the plain scan. Of the texts, "5" and "7" match the
  // integers, while " 5", "05" and "-0" do not. Of the integers, 5, 5 and 0 match; 6 has no key,
  // and 7 meets only " 7". The Boolean bytes 1 and 2 read "true" like the key, and 0 reads
  // "false".
  EXPECT_EQ(ids, (std::vector<std::string>{"broken_reference:0:0: 5", "broken_reference:0:0:05",
                                           "broken_reference:0:0:-0", "broken_reference:0:1:6",
                                           "broken_reference:0:1:7", "broken_reference:0:2:false"}));
  // Also holds the plain scan to the same data, on one thread and on three, so the full issue
  // texts and the count are covered and not just the ids.
  expect_same_scan(db, &kCrossProfile, "cross-type keys");
}

}  // namespace
}  // namespace spokewright
