#include "editor/health.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <exception>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "editor/editor_state.hpp"
#include "editor/model_lookup.hpp"
#include "editor/references.hpp"
#include "lib/side_by_side.hpp"
#include "profiles/display_names.hpp"
#include "text/cell_value.hpp"
#include "text/number.hpp"
#include "text/utf8.hpp"

namespace spokewright {
namespace {

using yrx_mrd::MrdColumn;
using yrx_mrd::MrdDatabase;
using yrx_mrd::MrdTable;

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

// Keys are compared as values where that gives exactly the comparison of their display texts, and as
// texts everywhere else:
// - both columns of integer kinds (Integer, Short, Byte): every value has exactly one text (signed
//   decimal, no padding), so two texts are equal exactly when the values, widened to 64 bits, are;
// - both Text: the display text is the stored string itself, compared byte for byte without a copy.
// Every other pairing compares display texts: a float has several bit patterns per text (NaN payloads),
// every non-zero Boolean byte reads "true", and a number against a text or a list only meets by text.
bool is_integer_kind(const MrdColumn& column) {
  return std::holds_alternative<yrx_mrd::IntegerValues>(column.values) ||
         std::holds_alternative<yrx_mrd::ShortValues>(column.values) ||
         std::holds_alternative<yrx_mrd::ByteValues>(column.values);
}

// Calls f with the value list of an integer-kind column and answers true; false for any other column.
template <typename F>
bool visit_integers(const MrdColumn& column, F&& f) {
  if (const auto* v = std::get_if<yrx_mrd::IntegerValues>(&column.values)) return f(v->values), true;
  if (const auto* v = std::get_if<yrx_mrd::ShortValues>(&column.values)) return f(v->values), true;
  if (const auto* v = std::get_if<yrx_mrd::ByteValues>(&column.values)) return f(v->values), true;
  return false;
}

constexpr std::size_t kAbsent = std::numeric_limits<std::size_t>::max();

// Open-addressing capacity: a power of two at least twice the count, so probe runs stay short and a
// free slot always ends them.
std::size_t table_capacity(std::size_t count) { return std::bit_ceil(std::max<std::size_t>(16, 2 * count)); }

// A full mix (splitmix64's finalizer): keys from a file may follow any pattern, and every bit of the key
// should move the slot.
std::uint64_t mix_integer(std::int64_t key) {
  auto x = static_cast<std::uint64_t>(key);
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// A direct table indexed by key - low is used when the keys lie this close together (identifiers mostly
// run 1, 2, 3, ...): no hashing, and neighbouring keys share cache lines.
bool direct_fits(std::size_t count, std::int64_t low, std::int64_t high) {
  const auto span = static_cast<std::uint64_t>(high - low);  // widened 32-bit keys: no overflow
  return count < std::numeric_limits<std::uint32_t>::max() && span < 4 * static_cast<std::uint64_t>(count) + 64;
}

template <typename Values>
std::pair<std::int64_t, std::int64_t> key_range(const Values& values, std::size_t rows) {
  if (rows == 0) return {0, 0};
  const auto [low, high] = std::minmax_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(rows));
  return {*low, *high};
}

// Which integers a key column holds: flat, sized once for all of its rows.
class IntegerSet {
 public:
  IntegerSet(std::size_t count, std::int64_t low, std::int64_t high) : direct_(direct_fits(count, low, high)) {
    if (direct_) {
      low_ = low;
      span_ = static_cast<std::uint64_t>(high - low) + 1;
      bits_.assign((span_ + 63) / 64, 0);
    } else {
      keys_.assign(table_capacity(count), kEmpty);
      mask_ = keys_.size() - 1;
    }
  }

  void insert(std::int64_t key) {
    if (direct_) {
      const auto at = static_cast<std::uint64_t>(key - low_);
      bits_[at / 64] |= std::uint64_t{1} << (at % 64);
      return;
    }
    for (std::size_t i = mix_integer(key) & mask_;; i = (i + 1) & mask_) {
      if (keys_[i] == key) return;
      if (keys_[i] == kEmpty) {
        keys_[i] = key;
        return;
      }
    }
  }

  bool contains(std::int64_t key) const {
    if (direct_) {
      const auto at = static_cast<std::uint64_t>(key) - static_cast<std::uint64_t>(low_);
      return at < span_ && (bits_[at / 64] >> (at % 64) & 1) != 0;
    }
    for (std::size_t i = mix_integer(key) & mask_;; i = (i + 1) & mask_) {
      if (keys_[i] == key) return true;
      if (keys_[i] == kEmpty) return false;
    }
  }

 private:
  static constexpr std::int64_t kEmpty = std::numeric_limits<std::int64_t>::min();  // no widened key is this
  bool direct_;
  std::int64_t low_ = 0;
  std::uint64_t span_ = 0;
  std::vector<std::uint64_t> bits_;
  std::vector<std::int64_t> keys_;
  std::size_t mask_ = 0;
};

// The first row holding each integer of a column, for the identifier check.
class IntegerFirstRows {
 public:
  IntegerFirstRows(std::size_t count, std::int64_t low, std::int64_t high) : direct_(direct_fits(count, low, high)) {
    if (direct_) {
      low_ = low;
      rows_.assign(static_cast<std::size_t>(high - low) + 1, 0);
    } else {
      slots_.assign(table_capacity(count), Slot{kEmpty, 0});
      mask_ = slots_.size() - 1;
    }
  }

  // The row already holding KEY, or kAbsent after remembering ROW for it.
  std::size_t insert(std::int64_t key, std::size_t row) {
    if (direct_) {
      std::uint32_t& held = rows_[static_cast<std::size_t>(key - low_)];
      if (held != 0) return held - 1;
      held = static_cast<std::uint32_t>(row + 1);
      return kAbsent;
    }
    for (std::size_t i = mix_integer(key) & mask_;; i = (i + 1) & mask_) {
      if (slots_[i].key == key) return slots_[i].row;
      if (slots_[i].key == kEmpty) {
        slots_[i] = Slot{key, row};
        return kAbsent;
      }
    }
  }

 private:
  static constexpr std::int64_t kEmpty = std::numeric_limits<std::int64_t>::min();
  struct Slot {
    std::int64_t key;
    std::size_t row;
  };
  bool direct_;
  std::int64_t low_ = 0;
  std::vector<std::uint32_t> rows_;  // row + 1, 0 for none; direct_fits keeps rows below 2^32 - 1
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

// Texts with the first row of each, as views into storage that outlives the table: the model's own
// strings, or a CellTexts buffer.
class TextKeys {
 public:
  explicit TextKeys(std::size_t count) : slots_(table_capacity(count)) {}

  // The row already holding KEY, or kAbsent after remembering ROW for it.
  std::size_t insert(std::string_view key, std::size_t row) {
    const std::size_t hash = std::hash<std::string_view>{}(key);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.row == kAbsent) {
        slot = Slot{hash, key, row};
        return kAbsent;
      }
      if (slot.hash == hash && slot.key == key) return slot.row;
    }
  }

  bool contains(std::string_view key) const {
    const std::size_t hash = std::hash<std::string_view>{}(key);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.row == kAbsent) return false;
      if (slot.hash == hash && slot.key == key) return true;
    }
  }

 private:
  struct Slot {
    std::size_t hash = 0;
    std::string_view key;
    std::size_t row = kAbsent;
  };
  std::vector<Slot> slots_;
};

// How a cell becomes text: the display text, or the reference helpers' text (which differs only for lists).
enum class TextForm { kDisplay, kProfile };

// The texts of a column's first rows in one buffer: the keys of a column whose cells are not stored as text.
class CellTexts {
 public:
  CellTexts(const MrdColumn& column, std::size_t rows, TextForm form) {
    ends_.reserve(rows);
    for (std::size_t r = 0; r < rows; ++r) {
      if (form == TextForm::kProfile) {
        append_profile_cell_text(buffer_, column, r);
      } else {
        append_cell_value(buffer_, column, r);
      }
      ends_.push_back(buffer_.size());
    }
  }
  std::string_view operator[](std::size_t row) const {
    const std::size_t begin = row == 0 ? 0 : ends_[row - 1];
    return std::string_view(buffer_).substr(begin, ends_[row] - begin);
  }

 private:
  std::string buffer_;
  std::vector<std::size_t> ends_;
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

bool has_primary_id(const MrdTable& table) {
  return !table.columns.empty() && table.columns[0].name.starts_with("ID") &&
         yrx_mrd::value_count(table.columns[0].values) == table.row_count;
}

void scan_primary_ids(IssueSink& sink, const MrdTable& table, std::size_t t) {
  if (!has_primary_id(table)) return;
  const MrdColumn& column = table.columns[0];
  const std::size_t rows = static_cast<std::size_t>(table.row_count);
  auto duplicate = [&](std::size_t r, std::size_t first) {
    const std::string text = format_cell_value(column, r);
    sink.add("duplicate_primary_id", t, 0, r, text, "Duplicate record identifier",
             fmt::format("{} value {} is already used by row {}.", column.name, text, first + 1));
  };
  // An integer's text is never blank.
  if (visit_integers(column, [&](const auto& values) {
        const auto [low, high] = key_range(values, rows);
        IntegerFirstRows first_rows(rows, low, high);
        for (std::size_t r = 0; r < rows; ++r) {
          const std::size_t first = first_rows.insert(values[r], r);
          if (first != kAbsent) duplicate(r, first);
        }
      })) {
    return;
  }
  auto check_texts = [&](const auto& text_at) {
    TextKeys first_rows(rows);
    for (std::size_t r = 0; r < rows; ++r) {
      const std::string_view text = text_at(r);
      if (trim_white_space(text).empty()) {
        sink.add("missing_primary_id", t, 0, r, "", "Missing record identifier",
                 fmt::format("{} is empty.", column.name));
        continue;
      }
      const std::size_t first = first_rows.insert(text, r);
      if (first != kAbsent) duplicate(r, first);
    }
  };
  if (const auto* stored = std::get_if<yrx_mrd::TextValues>(&column.values)) {
    check_texts([&](std::size_t r) { return std::string_view(stored->values[r]); });
  } else {
    const CellTexts formatted(column, rows, TextForm::kDisplay);
    check_texts([&](std::size_t r) { return formatted[r]; });
  }
}

// The keys of one key column as one kind of probing column compares with them.
enum class KeyForm {
  kIntegers,     // integer kinds on both sides
  kStoredText,   // a Text key column: its strings are its texts in every form
  kDisplayText,  // formatted display texts
  kProfileText,  // formatted reference texts of a list column
};

KeyForm key_form(const MrdColumn& probe, const MrdColumn& key, TextForm form) {
  if (is_integer_kind(probe) && is_integer_kind(key)) return KeyForm::kIntegers;
  if (std::holds_alternative<yrx_mrd::TextValues>(key.values)) return KeyForm::kStoredText;
  const bool list = std::holds_alternative<yrx_mrd::FloatListValues>(key.values) ||
                    std::holds_alternative<yrx_mrd::IntegerListValues>(key.values);
  return form == TextForm::kProfile && list ? KeyForm::kProfileText : KeyForm::kDisplayText;
}

// The keys of one column in one form, built once per scan by the first check that compares with them
// (the others wait for it). Never moved: the text views point into the model or into cell_texts_.
class KeySet {
 public:
  KeySet(const MrdColumn& column, std::size_t rows, KeyForm form) : column_(column), rows_(rows), form_(form) {}
  KeySet(const KeySet&) = delete;
  KeySet& operator=(const KeySet&) = delete;

  const KeySet& built() const {
    std::call_once(built_, [this] { build(); });
    return *this;
  }

  KeyForm form() const { return form_; }
  std::size_t rows() const { return rows_; }
  bool contains(std::int64_t key) const { return integers_->contains(key); }
  bool contains(std::string_view key) const { return texts_->contains(key); }

 private:
  void build() const {
    if (form_ == KeyForm::kIntegers) {
      visit_integers(column_, [&](const auto& values) {
        const auto [low, high] = key_range(values, rows_);
        integers_.emplace(rows_, low, high);
        for (std::size_t r = 0; r < rows_; ++r) integers_->insert(values[r]);
      });
      return;
    }
    texts_.emplace(rows_);
    if (form_ == KeyForm::kStoredText) {
      const auto& stored = std::get<yrx_mrd::TextValues>(column_.values).values;
      for (std::size_t r = 0; r < rows_; ++r) texts_->insert(stored[r], r);
      return;
    }
    cell_texts_.emplace(column_, rows_, form_ == KeyForm::kProfileText ? TextForm::kProfile : TextForm::kDisplay);
    for (std::size_t r = 0; r < rows_; ++r) texts_->insert((*cell_texts_)[r], r);
  }

  const MrdColumn& column_;
  std::size_t rows_;
  KeyForm form_;
  mutable std::once_flag built_;
  mutable std::optional<IntegerSet> integers_;
  mutable std::optional<CellTexts> cell_texts_;
  mutable std::optional<TextKeys> texts_;
};

// Calls broken(r) for every row below ROWS whose cell names no key of KEYS (null: there are no keys at
// all); with ALLOW_ZERO a cell whose text is "0" is valid whatever the keys.
template <typename Broken>
void find_broken(const MrdColumn& probe, std::size_t rows, const KeySet* keys, bool allow_zero, Broken&& broken) {
  if ((keys == nullptr || keys->form() == KeyForm::kIntegers) && visit_integers(probe, [&](const auto& values) {
        for (std::size_t r = 0; r < rows; ++r) {
          const std::int64_t value = values[r];
          if ((allow_zero && value == 0) || (keys != nullptr && keys->contains(value))) continue;
          broken(r);
        }
      })) {
    return;
  }
  if (const auto* texts = std::get_if<yrx_mrd::TextValues>(&probe.values)) {
    for (std::size_t r = 0; r < rows; ++r) {
      const std::string_view text = texts->values[r];
      if ((allow_zero && text == "0") || (keys != nullptr && keys->contains(text))) continue;
      broken(r);
    }
    return;
  }
  std::string text;
  for (std::size_t r = 0; r < rows; ++r) {
    text.clear();
    append_cell_value(text, probe, r);
    if ((allow_zero && text == "0") || (keys != nullptr && keys->contains(std::string_view(text)))) continue;
    broken(r);
  }
}

// One check of the scan. Each reads the database and its key sets only and writes its own issues, so
// checks can run side by side and their issues still be joined in scan order.
struct ScanCheck {
  enum class Kind { kTable, kLink };
  Kind kind = Kind::kTable;
  std::size_t table = 0;  // the table whose cells are checked
  // A link: a reference of the profile or a parent link of a workspace.
  std::size_t column = 0;
  const MrdColumn* probe = nullptr;
  std::size_t rows = 0;
  const KeySet* keys = nullptr;  // null: no key column, so nothing but an allowed "0" is valid
  bool allow_zero = false;
  std::string_view code = {};
  std::string_view title = {};
  std::string_view target = {};  // the table named in the detail
  std::size_t cost = 0;          // cells read, for the choice of threads and the order of work
};

struct ScanResult {
  std::vector<HealthIssue> issues;
  std::uint64_t checked = 0;
};

// The checks in scan order and the key sets they compare with.
struct ScanPlan {
  std::vector<ScanCheck> checks;
  std::vector<std::unique_ptr<KeySet>> key_sets;
  std::size_t cost = 0;
};

class KeySets {
 public:
  explicit KeySets(std::vector<std::unique_ptr<KeySet>>& sets) : sets_(sets) {}

  const KeySet* find(const MrdTable& table, const MrdColumn& key, const MrdColumn& probe, TextForm form) {
    const KeyForm key_form_of_probe = key_form(probe, key, form);
    auto [it, inserted] = index_.try_emplace({&key, key_form_of_probe}, nullptr);
    if (inserted) {
      sets_.push_back(std::make_unique<KeySet>(key, readable_rows(table, key), key_form_of_probe));
      it->second = sets_.back().get();
    }
    return it->second;
  }

 private:
  std::vector<std::unique_ptr<KeySet>>& sets_;
  std::map<std::pair<const MrdColumn*, KeyForm>, const KeySet*> index_;
};

std::string relation_key(std::string_view a, std::string_view b, std::string_view c, std::string_view d) {
  return fmt::format("{}:{}:{}:{}", a, b, c, d);
}

void plan_references(ScanPlan& plan, KeySets& key_sets, const MrdDatabase& database, const GameProfile& profile,
                     std::unordered_set<std::string>& examined) {
  for (const TableDescriptor& descriptor : profile.tables) {
    std::size_t t = 0;
    const MrdTable* table = first_table(database, descriptor.name, &t);
    if (table == nullptr) continue;
    for (const ReferenceDescriptor& reference : descriptor.references) {
      examined.insert(relation_key(descriptor.name, reference.column, reference.target_table, reference.target_key));
      std::size_t c = 0;
      const MrdColumn* column = first_column(*table, reference.column, &c);
      if (column == nullptr) continue;
      const MrdTable* target = first_table(database, reference.target_table);
      const MrdColumn* key = target == nullptr ? nullptr : first_column(*target, reference.target_key);
      const std::size_t rows = readable_rows(*table, *column);
      plan.checks.push_back(
          ScanCheck{.kind = ScanCheck::Kind::kLink,
                    .table = t,
                    .column = c,
                    .probe = column,
                    .rows = rows,
                    .keys = key == nullptr ? nullptr : key_sets.find(*target, *key, *column, TextForm::kProfile),
                    .allow_zero = reference.allow_empty,
                    .code = "broken_reference",
                    .title = "Broken relationship",
                    .target = reference.target_table,
                    .cost = rows});
    }
  }
}

struct Relation {
  std::string_view child_table;
  std::string_view child_column;
  std::string_view parent_column;
};

void plan_workspace_links(ScanPlan& plan, KeySets& key_sets, const MrdDatabase& database, const GameProfile& profile,
                          std::unordered_set<std::string>& examined) {
  for (const WorkspaceDescriptor& workspace : profile.workspaces) {
    const MrdTable* parent = first_table(database, workspace.table);
    if (parent == nullptr) continue;
    std::vector<Relation> relations;
    for (const LinkedRecordDescriptor& linked : workspace.linked_records) {
      // A linked record reached through a foreign key of the record (a contract, a settings row) is a
      // forward link that the declared references already test; read backwards it would demand that
      // every settings row be used by some record.
      if (linked.local_column.starts_with("fkID")) continue;
      relations.push_back({linked.table, linked.target_column, linked.local_column});
    }
    for (const CollectionDescriptor& collection : workspace.collections)
      relations.push_back({collection.table, collection.foreign_column, collection.key_column});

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
      std::size_t c = 0;
      const MrdColumn* child_column = first_column(*child, relation.child_column, &c);
      if (child_column == nullptr) continue;
      const std::size_t rows = readable_rows(*child, *child_column);
      plan.checks.push_back(ScanCheck{.kind = ScanCheck::Kind::kLink,
                                      .table = child_index,
                                      .column = c,
                                      .probe = child_column,
                                      .rows = rows,
                                      .keys = key_sets.find(*parent, *parent_column, *child_column, TextForm::kDisplay),
                                      .allow_zero = false,
                                      .code = "broken_workspace_reference",
                                      .title = "Broken workspace relationship",
                                      .target = parent->name,
                                      .cost = rows});
    }
  }
}

ScanPlan plan_scan(const MrdDatabase& database, const GameProfile* profile) {
  ScanPlan plan;
  for (std::size_t t = 0; t < database.tables.size(); ++t) {
    const MrdTable& table = database.tables[t];
    std::size_t cost = has_primary_id(table) ? static_cast<std::size_t>(table.row_count) : 0;
    for (const MrdColumn& column : table.columns) {
      if (std::holds_alternative<yrx_mrd::FloatValues>(column.values) ||
          std::holds_alternative<yrx_mrd::FloatListValues>(column.values)) {
        cost += yrx_mrd::value_count(column.values);
      }
    }
    plan.checks.push_back(ScanCheck{.kind = ScanCheck::Kind::kTable, .table = t, .cost = cost});
  }
  if (profile != nullptr) {
    KeySets key_sets(plan.key_sets);
    std::unordered_set<std::string> examined;
    plan_references(plan, key_sets, database, *profile, examined);
    plan_workspace_links(plan, key_sets, database, *profile, examined);
  }
  for (const ScanCheck& check : plan.checks) plan.cost += check.cost;
  for (const auto& keys : plan.key_sets) plan.cost += keys->rows();
  return plan;
}

ScanResult run_check(const ScanCheck& check, const MrdDatabase& database, const GameProfile* profile) {
  IssueSink sink(database, profile);
  ScanResult result;
  if (check.kind == ScanCheck::Kind::kTable) {
    scan_column_values(sink, database.tables[check.table], check.table);
    scan_primary_ids(sink, database.tables[check.table], check.table);
  } else {
    result.checked = check.rows;
    std::string text;
    const KeySet* keys = check.keys == nullptr ? nullptr : &check.keys->built();
    find_broken(*check.probe, check.rows, keys, check.allow_zero, [&](std::size_t r) {
      text.clear();
      append_cell_value(text, *check.probe, r);
      sink.add(check.code, check.table, check.column, r, text, check.title,
               fmt::format("{} value {} does not identify a record in {}.", check.probe->name, text, check.target));
    });
  }
  result.issues = std::move(sink.issues);
  return result;
}

// Indices of ITEMS, the dearest first, so that a long check does not start last and keep the rest waiting.
template <typename Items, typename Cost>
std::vector<std::size_t> dearest_first(const Items& items, Cost cost) {
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return cost(items[a]) > cost(items[b]); });
  return order;
}

std::size_t scan_threads(std::size_t requested, std::size_t cost) {
  if (requested != 0) return requested;
  if (cost < kParallelScanCells) return 1;
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, kMaxScanThreads);
}

}  // namespace

HealthScan scan_database_health(const MrdDatabase& database, const GameProfile* profile, std::size_t threads) {
  ScanPlan plan = plan_scan(database, profile);
  std::vector<ScanResult> results(plan.checks.size());
  auto cost = [](const ScanCheck& check) { return check.cost + (check.keys == nullptr ? 0 : check.keys->rows()); };
  run_side_by_side(dearest_first(plan.checks, cost), scan_threads(threads, plan.cost),
                   [&](std::size_t i) { results[i] = run_check(plan.checks[i], database, profile); });

  HealthScan scan;
  std::size_t total = 0;
  for (const ScanResult& result : results) total += result.issues.size();
  scan.issues.reserve(total);
  for (ScanResult& result : results) {
    std::move(result.issues.begin(), result.issues.end(), std::back_inserter(scan.issues));
    scan.checked_references += result.checked;
  }
  return scan;
}

std::size_t health_scan_cells(const MrdDatabase& database, const GameProfile* profile) {
  return plan_scan(database, profile).cost;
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
