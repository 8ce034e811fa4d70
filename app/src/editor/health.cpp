#include "editor/health.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "editor/editor_state.hpp"
#include "editor/model_lookup.hpp"
#include "editor/references.hpp"
#include "profiles/display_names.hpp"
#include "text/cell_value.hpp"
#include "text/number.hpp"
#include "text/utf8.hpp"

namespace spokewright {
namespace {

using yrx_mrd::MrdColumn;
using yrx_mrd::MrdDatabase;
using yrx_mrd::MrdTable;

using KeySet = std::unordered_set<std::string>;

bool is_finite_bits(yrx_mrd::FloatBits bits) { return std::isfinite(yrx_mrd::float_from_bits(bits)); }

// Appends issues in scan order; display names are looked up once per table and column in a row.
class IssueSink {
 public:
  IssueSink(const MrdDatabase& database, const GameProfile* profile) : database_(database), profile_(profile) {}

  void add(std::string_view code, std::size_t table, std::size_t column, std::optional<std::size_t> row,
           std::string_view value_text, std::string_view title, std::string detail, bool fatal = false) {
    refresh_names(table, column);
    HealthIssue issue;
    issue.id = fmt::format("{}:{}:{}:{}", code, table, column, value_text);
    issue.severity = IssueSeverity::kError;
    issue.fatal = fatal;
    issue.introduced = false;
    issue.code = std::string(code);
    issue.table_index = table;
    issue.table_name = table_name_;
    if (row) issue.row_index = *row;
    issue.column_index = column;
    issue.column_name = column_name_;
    issue.title = std::string(title);
    issue.detail = std::move(detail);
    issues.push_back(std::move(issue));
  }

  std::vector<HealthIssue> issues;

 private:
  void refresh_names(std::size_t table, std::size_t column) {
    if (named_ && table == table_ && column == column_) return;
    const MrdTable& t = database_.tables[table];
    if (!named_ || table != table_) {
      table_name_ = shown_table_name(profile_, t.name);
    }
    if (column < t.columns.size()) {
      const std::string& raw = t.columns[column].name;
      column_name_ = profile_ != nullptr ? column_display_name(*profile_, t.name, raw) : raw;
    } else {
      column_name_.reset();
    }
    named_ = true;
    table_ = table;
    column_ = column;
  }

  const MrdDatabase& database_;
  const GameProfile* profile_;
  bool named_ = false;
  std::size_t table_ = 0;
  std::size_t column_ = 0;
  std::string table_name_;
  std::optional<std::string> column_name_;
};

void scan_column_values(IssueSink& sink, const MrdTable& table, std::size_t t) {
  for (std::size_t c = 0; c < table.columns.size(); ++c) {
    const MrdColumn& column = table.columns[c];
    const std::size_t count = yrx_mrd::value_count(column.values);
    if (count != table.row_count) {
      sink.add(
          "column_length", t, c, std::nullopt, fmt::format("{}", count), "Inconsistent column length",
          fmt::format("{} contains {} values but the table declares {} rows.", column.name, count, table.row_count),
          /*fatal=*/true);
    }
    if (const auto* floats = std::get_if<yrx_mrd::FloatValues>(&column.values)) {
      std::string text;
      for (std::size_t r = 0; r < floats->values.size(); ++r) {
        if (is_finite_bits(floats->values[r])) continue;
        text.clear();
        append_float_text(text, yrx_mrd::float_from_bits(floats->values[r]));
        sink.add("non_finite_number", t, c, r, text, "Invalid numeric value",
                 fmt::format("{} contains a non-finite number.", column.name));
      }
    } else if (const auto* lists = std::get_if<yrx_mrd::FloatListValues>(&column.values)) {
      for (std::size_t r = 0; r < lists->values.size(); ++r) {
        const auto& list = lists->values[r];
        if (std::all_of(list.begin(), list.end(), is_finite_bits)) continue;
        sink.add("non_finite_number", t, c, r, profile_cell_text(column, r), "Invalid numeric list",
                 fmt::format("{} contains a non-finite number.", column.name));
      }
    }
  }
}

void scan_primary_ids(IssueSink& sink, const MrdTable& table, std::size_t t) {
  if (table.columns.empty()) return;
  const MrdColumn& column = table.columns[0];
  if (!column.name.starts_with("ID") || yrx_mrd::value_count(column.values) != table.row_count) return;
  const std::size_t rows = static_cast<std::size_t>(table.row_count);
  std::unordered_map<std::string, std::size_t> first_row;
  first_row.reserve(rows);
  std::string text;
  for (std::size_t r = 0; r < rows; ++r) {
    text.clear();
    append_cell_value(text, column, r);
    if (trim_white_space(text).empty()) {
      sink.add("missing_primary_id", t, 0, r, "", "Missing record identifier",
               fmt::format("{} is empty.", column.name));
      continue;
    }
    auto [it, inserted] = first_row.try_emplace(text, r);
    if (!inserted) {
      sink.add("duplicate_primary_id", t, 0, r, text, "Duplicate record identifier",
               fmt::format("{} value {} is already used by row {}.", column.name, text, it->second + 1));
    }
  }
}

// The key texts of each target (table, key column), built once per scan however many references
// point at it. Null when the target table or its key column is missing: nothing is valid then.
class TargetKeys {
 public:
  explicit TargetKeys(const MrdDatabase& database) : database_(database) {}

  const KeySet* find(std::string_view table, std::string_view key) {
    auto [it, inserted] = cache_.try_emplace({std::string(table), std::string(key)});
    if (inserted) {
      const MrdTable* target = first_table(database_, table);
      const MrdColumn* column = target == nullptr ? nullptr : first_column(*target, key);
      if (column != nullptr) {
        KeySet keys;
        const std::size_t rows = readable_rows(*target, *column);
        keys.reserve(rows);
        for (std::size_t r = 0; r < rows; ++r) keys.insert(profile_cell_text(*column, r));
        it->second = std::move(keys);
      }
    }
    return it->second ? &*it->second : nullptr;
  }

 private:
  const MrdDatabase& database_;
  std::map<std::pair<std::string, std::string>, std::optional<KeySet>> cache_;
};

std::string relation_key(std::string_view a, std::string_view b, std::string_view c, std::string_view d) {
  return fmt::format("{}:{}:{}:{}", a, b, c, d);
}

void scan_references(IssueSink& sink, const MrdDatabase& database, const GameProfile& profile,
                     std::unordered_set<std::string>& examined, std::uint64_t& checked) {
  TargetKeys targets(database);
  std::string text;
  for (const TableDescriptor& descriptor : profile.tables) {
    std::size_t t = 0;
    const MrdTable* table = first_table(database, descriptor.name, &t);
    if (table == nullptr) continue;
    for (const ReferenceDescriptor& reference : descriptor.references) {
      examined.insert(relation_key(descriptor.name, reference.column, reference.targetTable, reference.targetKey));
      std::size_t c = 0;
      const MrdColumn* column = first_column(*table, reference.column, &c);
      if (column == nullptr) continue;
      const KeySet* keys = targets.find(reference.targetTable, reference.targetKey);
      const std::size_t rows = readable_rows(*table, *column);
      for (std::size_t r = 0; r < rows; ++r) {
        text.clear();
        append_cell_value(text, *column, r);
        ++checked;
        const bool valid = (reference.allowEmpty && text == "0") || (keys != nullptr && keys->contains(text));
        if (valid) continue;
        sink.add(
            "broken_reference", t, c, r, text, "Broken relationship",
            fmt::format("{} value {} does not identify a record in {}.", column->name, text, reference.targetTable));
      }
    }
  }
}

struct Relation {
  std::string_view child_table;
  std::string_view child_column;
  std::string_view parent_column;
};

void scan_workspace_links(IssueSink& sink, const MrdDatabase& database, const GameProfile& profile,
                          std::unordered_set<std::string>& examined, std::uint64_t& checked) {
  std::string text;
  for (const WorkspaceDescriptor& workspace : profile.workspaces) {
    const MrdTable* parent = first_table(database, workspace.table);
    if (parent == nullptr) continue;
    std::vector<Relation> relations;
    for (const LinkedRecordDescriptor& linked : workspace.linkedRecords) {
      // A linked record reached through a foreign key of the record (a contract, a settings row) is a
      // forward link that the declared references already test; read backwards it would demand that
      // every settings row be used by some record.
      if (linked.localColumn.starts_with("fkID")) continue;
      relations.push_back({linked.table, linked.targetColumn, linked.localColumn});
    }
    for (const CollectionDescriptor& collection : workspace.collections)
      relations.push_back({collection.table, collection.foreignColumn, collection.keyColumn});

    for (const Relation& relation : relations) {
      if (!examined
               .insert(relation_key(relation.child_table, relation.child_column, parent->name, relation.parent_column))
               .second) {
        continue;
      }
      std::size_t child_index = 0;
      const MrdTable* child = first_table(database, relation.child_table, &child_index);
      const MrdColumn* parent_column = first_column(*parent, relation.parent_column);
      if (child == nullptr || parent_column == nullptr) continue;
      KeySet parent_keys;
      const std::size_t parent_rows = readable_rows(*parent, *parent_column);
      parent_keys.reserve(parent_rows);
      for (std::size_t r = 0; r < parent_rows; ++r) parent_keys.insert(format_cell_value(*parent_column, r));
      std::size_t c = 0;
      const MrdColumn* child_column = first_column(*child, relation.child_column, &c);
      if (child_column == nullptr) continue;
      const std::size_t rows = readable_rows(*child, *child_column);
      for (std::size_t r = 0; r < rows; ++r) {
        text.clear();
        append_cell_value(text, *child_column, r);
        ++checked;
        if (parent_keys.contains(text)) continue;
        sink.add("broken_workspace_reference", child_index, c, r, text, "Broken workspace relationship",
                 fmt::format("{} value {} does not identify a record in {}.", child_column->name, text, parent->name));
      }
    }
  }
}

}  // namespace

HealthScan scan_database_health(const MrdDatabase& database, const GameProfile* profile) {
  IssueSink sink(database, profile);
  for (std::size_t t = 0; t < database.tables.size(); ++t) {
    scan_column_values(sink, database.tables[t], t);
    scan_primary_ids(sink, database.tables[t], t);
  }
  std::uint64_t checked = 0;
  if (profile != nullptr) {
    std::unordered_set<std::string> examined;
    scan_references(sink, database, *profile, examined, checked);
    scan_workspace_links(sink, database, *profile, examined, checked);
  }
  return HealthScan{std::move(sink.issues), checked};
}

HealthBaseline build_health_baseline(std::span<const HealthIssue> issues) {
  HealthBaseline baseline;
  for (const HealthIssue& issue : issues) ++baseline[issue.id];
  return baseline;
}

HealthReport build_health_report(const MrdDatabase& database, const GameProfile* profile,
                                 const HealthBaseline& baseline, bool companion_present) {
  HealthScan scan = scan_database_health(database, profile);
  HealthBaseline remaining = baseline;
  for (HealthIssue& issue : scan.issues) {
    auto it = remaining.find(issue.id);
    if (it == remaining.end() || it->second == 0) {
      issue.introduced = true;
    } else {
      --it->second;
    }
  }
  std::stable_sort(scan.issues.begin(), scan.issues.end(), [](const HealthIssue& a, const HealthIssue& b) {
    if (a.introduced != b.introduced) return a.introduced;
    if (a.fatal != b.fatal) return a.fatal;
    if (a.severity != b.severity) return a.severity == IssueSeverity::kError;
    if (a.table_index != b.table_index) return a.table_index < b.table_index;
    if (a.row_index.has_value() != b.row_index.has_value()) return !a.row_index.has_value();
    return a.row_index.value_or(0) < b.row_index.value_or(0);
  });

  HealthReport report;
  bool any_fatal = false;
  for (const HealthIssue& issue : scan.issues) {
    const bool error = issue.severity == IssueSeverity::kError;
    report.error_count += error ? 1 : 0;
    report.new_error_count += (error && issue.introduced) ? 1 : 0;
    report.new_warning_count += (!error && issue.introduced) ? 1 : 0;
    any_fatal = any_fatal || issue.fatal;
  }
  report.total_issues = scan.issues.size();
  report.warning_count = report.total_issues - report.error_count;
  report.can_save = !any_fatal && report.new_error_count == 0;
  report.truncated = scan.issues.size() > kMaxReportedIssues;
  if (report.truncated) scan.issues.resize(kMaxReportedIssues);
  report.returned_issues = scan.issues.size();
  report.checked_references = scan.checked_references;
  report.companion_present = companion_present;
  report.issues = std::move(scan.issues);
  return report;
}

std::expected<HealthReport, std::string> get_health_report(AppState& state) {
  auto open = lock_open_session(state);
  if (!open) return std::unexpected(std::move(open.error()));
  const EditorSession& session = **open;
  return build_health_report(session.database, session.profile, session.baseline, session.companion.has_value());
}

}  // namespace spokewright
