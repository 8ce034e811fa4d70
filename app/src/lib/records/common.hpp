#pragma once
// Enumerations and the small records that several areas share.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/json_codec.hpp"

namespace spokewright {

// ---- Enumerations, travelling as their lowerCamelCase texts in this order ----

enum class IssueSeverity { kError, kWarning };
constexpr std::array<std::string_view, 2> enum_names(IssueSeverity) { return {"error", "warning"}; }

enum class FilterOperator {
  kContains,
  kStartsWith,
  kEndsWith,
  kEquals,
  kNotEquals,
  kIsEmpty,
  kIsNotEmpty,
  kGreaterThan,
  kGreaterOrEqual,
  kLessThan,
  kLessOrEqual,
  kBetween,
};
constexpr std::array<std::string_view, 12> enum_names(FilterOperator) {
  return {"contains",   "startsWith",  "endsWith",       "equals",   "notEquals",   "isEmpty",
          "isNotEmpty", "greaterThan", "greaterOrEqual", "lessThan", "lessOrEqual", "between"};
}

enum class FilterMode { kAll, kAny };
constexpr std::array<std::string_view, 2> enum_names(FilterMode) { return {"all", "any"}; }

enum class SortDirection { kAscending, kDescending };
constexpr std::array<std::string_view, 2> enum_names(SortDirection) { return {"ascending", "descending"}; }

enum class BulkScope { kSelected, kFiltered };
constexpr std::array<std::string_view, 2> enum_names(BulkScope) { return {"selected", "filtered"}; }

enum class BulkOperation { kSet, kIncrease, kDecrease };
constexpr std::array<std::string_view, 3> enum_names(BulkOperation) { return {"set", "increase", "decrease"}; }

enum class DomainBulkOperation {
  kAdjustCyclistAbilities,
  kMoveCyclistsToTeam,
  kAdjustTeamRosterAbilities,
  kShiftRaceDates
};
constexpr std::array<std::string_view, 4> enum_names(DomainBulkOperation) {
  return {"adjustCyclistAbilities", "moveCyclistsToTeam", "adjustTeamRosterAbilities", "shiftRaceDates"};
}

enum class CsvExportScope { kAll, kSelected, kFiltered };
constexpr std::array<std::string_view, 3> enum_names(CsvExportScope) { return {"all", "selected", "filtered"}; }

enum class CreationWizardKind { kCyclist, kTeam, kRace };
constexpr std::array<std::string_view, 3> enum_names(CreationWizardKind) { return {"cyclist", "team", "race"}; }

enum class ComparisonStatus { kSame, kChanged, kCurrentOnly, kComparisonOnly };
constexpr std::array<std::string_view, 4> enum_names(ComparisonStatus) {
  return {"same", "changed", "currentOnly", "comparisonOnly"};
}

// ---- Shared records of the table, workspace and row commands ----
// One row as display texts, one per column; sent to and answered by the row commands.
struct RowSnapshot {
  std::uint64_t row_index = 0;
  std::vector<std::string> values;

  static auto json_fields() {
    using S = RowSnapshot;
    return std::tuple{json::field("rowIndex", &S::row_index), json::field("values", &S::values)};
  }
};

// Rows of one table, as the creation wizard answers them and the batch row commands take them.
struct WizardRowGroup {
  std::uint64_t table_index = 0;
  std::string table_name;
  std::vector<RowSnapshot> rows;

  static auto json_fields() {
    using S = WizardRowGroup;
    return std::tuple{json::field("tableIndex", &S::table_index), json::field("tableName", &S::table_name),
                      json::field("rows", &S::rows)};
  }
};

// A label and a text.
struct LabelValue {
  std::string label;
  std::string value;

  static auto json_fields() {
    using S = LabelValue;
    return std::tuple{json::field("label", &S::label), json::field("value", &S::value)};
  }
};

// One filter on one column.
struct TableFilterInput {
  std::uint64_t column_index = 0;
  FilterOperator op{};
  std::string value;
  std::optional<std::string> second_value;

  static auto json_fields() {
    using S = TableFilterInput;
    return std::tuple{json::field("columnIndex", &S::column_index), json::field("operator", &S::op),
                      json::field("value", &S::value), json::field("secondValue", &S::second_value)};
  }
};

// One sort key.
struct TableSortInput {
  std::uint64_t column_index = 0;
  SortDirection direction{};

  static auto json_fields() {
    using S = TableSortInput;
    return std::tuple{json::field("columnIndex", &S::column_index), json::field("direction", &S::direction)};
  }
};

// The reference of a reference column.
struct ReferenceInfo {
  std::string target_table;
  std::string target_display_name;
  bool allow_empty = false;

  static auto json_fields() {
    using S = ReferenceInfo;
    return std::tuple{json::field("targetTable", &S::target_table),
                      json::field("targetDisplayName", &S::target_display_name),
                      json::field("allowEmpty", &S::allow_empty)};
  }
};

// The description of one column.
struct ColumnInfo {
  std::uint64_t position = 0;
  std::uint32_t index = 0;
  std::string name;
  std::string display_name;
  std::string description;
  std::string data_type;
  std::optional<ReferenceInfo> reference;

  static auto json_fields() {
    using S = ColumnInfo;
    return std::tuple{json::field("position", &S::position),
                      json::field("index", &S::index),
                      json::field("name", &S::name),
                      json::field("displayName", &S::display_name),
                      json::field("description", &S::description),
                      json::field("dataType", &S::data_type),
                      json::field("reference", &S::reference)};
  }
};

// One cell as the page shows it.
struct TableCell {
  std::string value;
  std::optional<std::string> reference_label;
  std::optional<bool> reference_valid;

  static auto json_fields() {
    using S = TableCell;
    return std::tuple{json::field("value", &S::value), json::field("referenceLabel", &S::reference_label),
                      json::field("referenceValid", &S::reference_valid)};
  }
};

// One row of a page.
struct TableRow {
  std::uint64_t row_index = 0;
  std::vector<TableCell> cells;

  static auto json_fields() {
    using S = TableRow;
    return std::tuple{json::field("rowIndex", &S::row_index), json::field("cells", &S::cells)};
  }
};

// An optional text that copies share instead of duplicating: a bulk edit over many rows names few
// reference targets, so its changes hold one label per target. Reads, compares and travels as
// std::optional<std::string> does (the text, or null when absent).
class SharedText {
 public:
  using value_type = std::string;

  SharedText() = default;
  SharedText(std::nullopt_t) {}
  explicit SharedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
  // TEXT kept alive by OWNER, which holds many such texts: the copies then count on one owner.
  SharedText(const std::shared_ptr<const void>& owner, const std::string* text) : text_(owner, text) {}
  SharedText(const std::optional<std::string>& text) {
    if (text) *this = SharedText(*text);
  }

  bool has_value() const noexcept { return text_ != nullptr; }
  explicit operator bool() const noexcept { return has_value(); }
  const std::string& operator*() const noexcept { return *text_; }
  const std::string* operator->() const noexcept { return text_.get(); }
  void emplace(std::string_view text) { *this = SharedText(std::string(text)); }
  void reset() noexcept { text_.reset(); }

  friend bool operator==(const SharedText& a, const SharedText& b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
  }
  friend bool operator==(const SharedText& a, const std::optional<std::string>& b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
  }
  friend bool operator==(const SharedText& a, std::nullopt_t) { return !a; }
  friend bool operator==(const SharedText& a, std::string_view b) { return a && *a == b; }
  friend bool operator==(const SharedText& a, const std::string& b) { return a && *a == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a && *a == b; }

 private:
  std::shared_ptr<const std::string> text_;
};

namespace json {
template <>
struct IsOptional<SharedText> : std::true_type {};
}  // namespace json

// One changed cell of a bulk edit or a CSV import.
struct BulkChange {
  std::uint64_t table_index = 0;
  std::uint64_t row_index = 0;
  std::uint64_t column_index = 0;
  std::string before_value;
  std::string after_value;
  SharedText before_label;
  SharedText after_label;

  static auto json_fields() {
    using S = BulkChange;
    return std::tuple{json::field("tableIndex", &S::table_index),   json::field("rowIndex", &S::row_index),
                      json::field("columnIndex", &S::column_index), json::field("beforeValue", &S::before_value),
                      json::field("afterValue", &S::after_value),   json::field("beforeLabel", &S::before_label),
                      json::field("afterLabel", &S::after_label)};
  }
};

}  // namespace spokewright
