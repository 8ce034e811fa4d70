/*
 * Builds new rows from an existing template row: a cyclist with a contract, a team, or a race with
 * its stages and entry rules. A per-kind recipe reads the request fields, copies the template rows
 * as texts, overwrites the cells that must differ and returns a plan without touching the
 * database. The plan is then appended to copies of the receiving tables, and the new rows'
 * references are checked against those copies, since new rows may point at each other. Preview and
 * apply both run this same path under the open session. Preview drops the copies, while apply
 * moves them into the session and marks it dirty, so a failure at any earlier step leaves the open
 * database as it was.
 */
#include "bulk/creation_wizard.hpp"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "bulk/domain_tools.hpp"
#include "editor/editor_state.hpp"
#include "editor/model_lookup.hpp"
#include "editor/references.hpp"
#include "editor/rows.hpp"
#include "editor/table_query.hpp"
#include "text/cell_value.hpp"
#include "text/number.hpp"
#include "text/utf8.hpp"

namespace spokewright {
namespace {

using yrx_mrd::MrdColumn;
using yrx_mrd::MrdDatabase;
using yrx_mrd::MrdTable;

// One row to create: the table it goes into and one text per column of that table.
struct PlannedRow {
  // Index into the open database's table list, not into the copies that insert_plan makes, which
  // are numbered by group.
  std::size_t table_index = 0;
  // In column order and starting from the template row's texts, so a column that no recipe step
  // overwrites keeps the template's value.
  std::vector<std::string> texts;
};

// What a kind's recipe makes before anything is inserted.
struct Recipe {
  // Rows are inserted in this order. A table's first appearance also fixes its place among the
  // preview groups.
  std::vector<PlannedRow> plan;
  std::string label;
  std::vector<LabelValue> summary;
};

using RecipeResult = std::expected<Recipe, std::string>;

constexpr std::string_view kMiddleDot = "\xC2\xB7";  // U+00B7, between blanks in the summary texts

// The race case leaves the switch and shares the final return, so control cannot run off the end
// of the function whatever value is passed.
std::string_view kind_table(CreationWizardKind kind) {
  switch (kind) {
    case CreationWizardKind::kCyclist:
      return "DYN_cyclist";
    case CreationWizardKind::kTeam:
      return "DYN_team";
    case CreationWizardKind::kRace:
      break;
  }
  return "STA_race";
}

std::string decimal(std::int64_t value) {
  std::string text;
  append_integer_text(text, value);
  return text;
}

// An identifier that next_id answered, as a number (its own decimal output always reads).
std::int64_t id_value(const std::string& text) { return parse_integer_syntax(text).value_or(0); }

// START + K, or none past the signed 64-bit range.
std::optional<std::int64_t> id_plus(std::int64_t start, std::size_t k) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Compares by subtracting from the maximum, because adding first could overflow. With START one
  // below the maximum, K = 1 still gives the maximum itself, and K = 2 gives none.
  if (k > static_cast<std::uint64_t>(kMax) || start > kMax - static_cast<std::int64_t>(k)) return std::nullopt;
  return start + static_cast<std::int64_t>(k);
}

// Both members are views, so the strings behind them must outlive the call that takes the cell.
// set_required_columns copies the text, which leaves the caller's strings usable for labels and
// summaries afterwards.
struct Cell {
  std::string_view column;
  std::string_view text;
};

// set_required_column for each cell in turn; the first missing column is the answer.
std::expected<void, std::string> set_required_columns(const MrdTable& table, std::vector<std::string>& row,
                                                      std::initializer_list<Cell> cells) {
  // Cells set before a missing column stay written. The recipes return the error at once and drop
  // the row, so a half-filled one does not reach the plan.
  for (const Cell& cell : cells) {
    if (auto set = set_required_column(table, row, cell.column, std::string(cell.text)); !set) return set;
  }
  return {};
}

RecipeResult cyclist_recipe(const MrdDatabase& database, std::size_t template_table, std::size_t template_row,
                            const CreationWizardRequest& request) {
  // The request fields are read before any table is searched, so an empty field is reported ahead
  // of a missing column, and in the order of these calls.
  auto first_name = wizard_field(request, "first name");
  if (!first_name) return std::unexpected(std::move(first_name.error()));
  auto last_name = wizard_field(request, "last name");
  if (!last_name) return std::unexpected(std::move(last_name.error()));
  auto birth_date = wizard_field(request, "birth date");
  if (!birth_date) return std::unexpected(std::move(birth_date.error()));
  // Checked only: the text is stored as entered, not normalised.
  if (auto checked = shift_date_text(*birth_date, 0); !checked) return std::unexpected(std::move(checked.error()));
  auto team = wizard_field(request, "team");
  if (!team) return std::unexpected(std::move(team.error()));

  const MrdTable& cyclists = database.tables[template_table];
  auto cyclist_id = next_id(cyclists, "IDcyclist");
  if (!cyclist_id) return std::unexpected(std::move(cyclist_id.error()));
  // The new cyclist begins as the template's complete row. Whatever is not set below is inherited.
  std::vector<std::string> cyclist = row_display_values(cyclists, template_row);
  // Must be read while the row still holds the template's contract. Further down the same cell is
  // overwritten with the new contract's ID, and the template contract could then no longer be
  // found.
  auto contract_reference = template_contract_id(cyclists, cyclist);
  if (!contract_reference) return std::unexpected(std::move(contract_reference.error()));

  if (auto set = set_required_columns(cyclists, cyclist,
                                      {{"IDcyclist", *cyclist_id},
                                       {"gene_sz_firstname", *first_name},
                                       {"gene_sz_lastname", *last_name},
                                       {"fkIDteam", *team}});
      !set)
    return std::unexpected(std::move(set.error()));
  // These columns may be absent without stopping the wizard, unlike the required ones above, where
  // a missing column is an error.
  set_optional_column(cyclists, cyclist, "gene_sz_firstlastname", fmt::format("{} {}", *first_name, *last_name));
  set_optional_column(cyclists, cyclist, "gene_i_birthdate", *birth_date);
  set_optional_column(cyclists, cyclist, "gene_sz_photo", "");

  auto contract_table = find_required_table(database.tables, "DYN_contract_cyclist");
  if (!contract_table) return std::unexpected(std::move(contract_table.error()));
  const MrdTable& contracts = database.tables[*contract_table];
  auto contract_key = find_required_column(contracts, "IDcontract_cyclist");
  if (!contract_key) return std::unexpected(std::move(contract_key.error()));
  const MrdColumn& contract_keys = contracts.columns[*contract_key];
  // The contract is matched by the display text of its key, within the rows that the key column
  // can actually supply. The match gives the row whose terms are copied.
  const auto template_contract =
      find_row_by_text(contract_keys, 0, readable_rows(contracts, contract_keys), *contract_reference);
  if (!template_contract)
    return std::unexpected(fmt::format("The template cyclist's contract {} is missing", *contract_reference));
  auto contract_id = next_id(contracts, "IDcontract_cyclist");
  if (!contract_id) return std::unexpected(std::move(contract_id.error()));

  // The new contract starts as a copy of the template's, so its remaining terms carry over. Its
  // own key and the two links to the new cyclist and the team are replaced.
  std::vector<std::string> contract = row_display_values(contracts, *template_contract);
  if (auto set = set_required_columns(
          contracts, contract,
          {{"IDcontract_cyclist", *contract_id}, {"fkIDcyclist", *cyclist_id}, {"fkIDteam", *team}});
      !set)
    return std::unexpected(std::move(set.error()));
  set_optional_column(contracts, contract, "fkIDprevteam", "0");
  set_optional_column(contracts, contract, "gene_b_active_contract", "true");
  // Closes the loop between the two rows: the contract names the new cyclist and the cyclist names
  // the new contract. Neither target is in the open database yet, so references can be checked
  // once both rows are inserted and not before.
  if (auto set = set_required_column(cyclists, cyclist, "fkIDcontract", *contract_id); !set)
    return std::unexpected(std::move(set.error()));

  Recipe recipe;
  // The contract goes in ahead of the cyclist, which makes the contract table the first preview
  // group.
  recipe.plan.push_back({*contract_table, std::move(contract)});
  recipe.plan.push_back({template_table, std::move(cyclist)});
  recipe.label = fmt::format("Create cyclist {} {}", *first_name, *last_name);
  recipe.summary = {
      {"Cyclist", fmt::format("{} {} {} ID {}", *first_name, *last_name, kMiddleDot, *cyclist_id)},
      {"Team", *team},
      {"Birth date", *birth_date},
      {"Contract", fmt::format("ID {} {} inherited terms", *contract_id, kMiddleDot)},
  };
  return recipe;
}

RecipeResult team_recipe(const MrdDatabase& database, std::size_t template_table, std::size_t template_row,
                         const CreationWizardRequest& request) {
  auto team_name = wizard_field(request, "team name");
  if (!team_name) return std::unexpected(std::move(team_name.error()));
  auto short_name = wizard_field(request, "short name");
  if (!short_name) return std::unexpected(std::move(short_name.error()));
  auto abbreviation = wizard_field(request, "abbreviation");
  if (!abbreviation) return std::unexpected(std::move(abbreviation.error()));

  const MrdTable& teams = database.tables[template_table];
  auto team_id = next_id(teams, "IDteam");
  if (!team_id) return std::unexpected(std::move(team_id.error()));
  // The jersey key and every other cell stay the template's.
  std::vector<std::string> team = row_display_values(teams, template_row);
  if (auto set = set_required_columns(teams, team,
                                      {{"IDteam", *team_id},
                                       {"gene_sz_name", *team_name},
                                       {"gene_sz_shortname", *short_name},
                                       {"abbreviation", *abbreviation}});
      !set)
    return std::unexpected(std::move(set.error()));

  Recipe recipe;
  recipe.plan.push_back({template_table, std::move(team)});
  recipe.label = fmt::format("Create team {}", *team_name);
  recipe.summary = {
      {"Team", fmt::format("{} {} ID {}", *team_name, kMiddleDot, *team_id)},
      {"Short name", *short_name},
      {"Abbreviation", *abbreviation},
      {"Assets", "Reuses the selected template's jersey and logo keys"},
  };
  return recipe;
}

// The template race's entry rules, copied for the new race. Rules keyed by an ID column of their own
// take fresh keys past the largest, as the stages do: copied keys would repeat and block saving.
std::expected<void, std::string> plan_entry_rules(const MrdDatabase& database, std::string_view template_key,
                                                  const std::string& race_id, std::vector<PlannedRow>& plan) {
  std::size_t rules_table = 0;
  const MrdTable* rules = first_table(database, "STA_race_rules", &rules_table);
  std::size_t race_column = 0;
  // A database without the rules table or its race column is not an error: the race is then
  // created without entry rules.
  if (rules == nullptr || first_column(*rules, "fkIDrace", &race_column) == nullptr) return {};
  const MrdColumn& races = rules->columns[race_column];
  std::vector<std::size_t> rows;
  std::string text;
  // Limits the scan to rows for which the race column has a value to read, which may differ from
  // the table's claimed row count.
  const std::size_t count = readable_rows(*rules, races);
  for (std::size_t row = 0; row < count; ++row) {
    // One buffer serves the whole scan. The cell text is appended to it, so it must be emptied
    // before each row or no later row would match.
    text.clear();
    append_cell_value(text, races, row);
    // Compares display text with display text, so the key passed in must be formatted the way the
    // race table's key cell is.
    if (text == template_key) rows.push_back(row);
  }
  if (rows.empty()) return {};

  const std::string& key_name = rules->columns.front().name;
  // Only the first column is looked at. The race column's own name begins with "fk", so when the
  // table is keyed the two cells written below are different ones.
  const bool keyed = key_name.starts_with("ID");
  std::int64_t first_key = 0;
  if (keyed) {
    auto next = next_id(*rules, key_name);
    if (!next) return std::unexpected(std::move(next.error()));
    // The largest key is looked up once and counted on from here, because the planned rows are not
    // in the table yet and asking again would give the same key. With a first key of 51, three
    // rules get 51, 52 and 53.
    first_key = id_value(*next);
  }
  for (std::size_t k = 0; k < rows.size(); ++k) {
    PlannedRow rule{rules_table, row_display_values(*rules, rows[k])};
    rule.texts[race_column] = race_id;
    if (keyed) {
      const auto key = id_plus(first_key, k);
      if (!key) return std::unexpected(fmt::format("{}.{} has no available ID", rules->name, key_name));
      rule.texts.front() = decimal(*key);
    }
    plan.push_back(std::move(rule));
  }
  return {};
}

RecipeResult race_recipe(const MrdDatabase& database, std::size_t template_table, std::size_t template_row,
                         const CreationWizardRequest& request) {
  auto race_name = wizard_field(request, "race name");
  if (!race_name) return std::unexpected(std::move(race_name.error()));
  auto abbreviation = wizard_field(request, "abbreviation");
  if (!abbreviation) return std::unexpected(std::move(abbreviation.error()));
  auto start_date = wizard_field(request, "start date");
  if (!start_date) return std::unexpected(std::move(start_date.error()));
  // Converted before any table is searched, so a malformed start date is refused first. The day
  // number is what the shift for the stages is computed from.
  const auto start_day = date_text_to_days(*start_date);
  if (!start_day) return std::unexpected(start_day.error());

  const MrdTable& races = database.tables[template_table];
  auto race_id = next_id(races, "IDrace");
  if (!race_id) return std::unexpected(std::move(race_id.error()));
  auto race_key_column = find_required_column(races, "IDrace");
  if (!race_key_column) return std::unexpected(std::move(race_key_column.error()));
  // The template race's key as display text. It selects the template's stages here and its entry
  // rules in plan_entry_rules, both by text comparison.
  const std::string template_key = format_cell_value(races.columns[*race_key_column], template_row);

  auto stage_table = find_required_table(database.tables, "STA_stage");
  if (!stage_table) return std::unexpected(std::move(stage_table.error()));
  const MrdTable& stages = database.tables[*stage_table];
  std::size_t columns[4] = {};
  // The order here must match the names unpacked from the array below: race, number, date, ID.
  // Changing one without the other would write values into the wrong columns.
  constexpr std::string_view kStageColumns[4] = {"fkIDrace", "gene_i_stage_number", "gene_i_computed_date", "IDstage"};
  for (std::size_t i = 0; i < 4; ++i) {
    auto found = find_required_column(stages, kStageColumns[i]);
    if (!found) return std::unexpected(std::move(found.error()));
    columns[i] = *found;
  }
  const auto [stage_race, stage_number, stage_date, stage_id] = columns;

  // The template race's stages by stage number; stages with equal numbers keep table order.
  struct TemplateStage {
    std::int32_t key;
    std::size_t row;
  };
  std::vector<TemplateStage> template_stages;
  {
    const MrdColumn& keys = stages.columns[stage_race];
    std::string text;
    const std::size_t count = readable_rows(stages, keys);
    for (std::size_t row = 0; row < count; ++row) {
      text.clear();
      append_cell_value(text, keys, row);
      // Keeps the row index beside its sort key, because sorting loses the table position and the
      // full row is read later.
      if (text == template_key)
        template_stages.push_back({row_sort_key(stages, stages.columns[stage_number], row), row});
    }
  }
  std::stable_sort(template_stages.begin(), template_stages.end(),
                   [](const TemplateStage& a, const TemplateStage& b) { return a.key < b.key; });
  // Has to come before the front() calls below, which need at least one stage.
  if (template_stages.empty()) return std::unexpected(std::string("The selected template race has no stages to reuse"));

  const MrdColumn& dates = stages.columns[stage_date];
  // The reference day belongs to the stage that sorts first by number, which need not be the
  // earliest date in the race.
  const auto first_day = date_text_to_days(format_cell_value(dates, template_stages.front().row));
  if (!first_day) return std::unexpected(first_day.error());
  auto first_stage_id = next_id(stages, "IDstage");
  if (!first_stage_id) return std::unexpected(std::move(first_stage_id.error()));
  const std::int64_t first_id = id_value(*first_stage_id);
  // Both days lie in years 1 to 9999, so neither this nor a stage's day plus it can overflow.
  const std::int64_t shift = *start_day - *first_day;

  Recipe recipe;
  std::vector<std::string> stage_ids;
  stage_ids.reserve(template_stages.size());
  for (std::size_t k = 0; k < template_stages.size(); ++k) {
    const std::size_t row = template_stages[k].row;
    PlannedRow stage{*stage_table, row_display_values(stages, row)};
    // IDs follow the sorted order: with a first ID of 900, the third stage gets 902. The stage
    // number itself is left as in the template.
    const auto id = id_plus(first_id, k);
    if (!id) return std::unexpected(std::string("No stage IDs remain"));
    // Each stage's own date must be readable. One bad date, or one that the shift carries outside
    // the calendar, refuses the whole race rather than skipping the stage.
    const auto day = date_text_to_days(stage.texts[stage_date]);
    if (!day) return std::unexpected(day.error());
    auto date = days_to_date_text(*day + shift);
    if (!date) return std::unexpected(std::move(date.error()));
    stage.texts[stage_id] = decimal(*id);
    stage.texts[stage_race] = *race_id;
    stage.texts[stage_date] = std::move(*date);
    // Copied before the stage is moved into the plan on the next line, which would leave its texts
    // empty.
    stage_ids.push_back(stage.texts[stage_id]);
    recipe.plan.push_back(std::move(stage));
  }

  // Built after the stages because it needs their new IDs. For a race with a single stage, the
  // first and last stage are the same ID.
  std::vector<std::string> race = row_display_values(races, template_row);
  if (auto set = set_required_columns(races, race,
                                      {{"IDrace", *race_id},
                                       {"gene_sz_race_name", *race_name},
                                       {"gene_sz_abbreviation", *abbreviation},
                                       {"fkIDfirst_stage", stage_ids.front()},
                                       {"fkIDlast_stage", stage_ids.back()}});
      !set)
    return std::unexpected(std::move(set.error()));
  set_optional_column(races, race, "gene_i_number_stages", decimal(static_cast<std::int64_t>(stage_ids.size())));
  set_optional_column(races, race, "CONSTANT", fmt::format("CUSTOM_{}", *race_id));
  recipe.plan.push_back({template_table, std::move(race)});

  // Appends to the same plan after the stages and the race, so rules form the last preview group
  // when there are any.
  if (auto rules = plan_entry_rules(database, template_key, *race_id, recipe.plan); !rules)
    return std::unexpected(std::move(rules.error()));

  recipe.label = fmt::format("Create race {}", *race_name);
  recipe.summary = {
      {"Race", fmt::format("{} {} ID {}", *race_name, kMiddleDot, *race_id)},
      {"Start date", *start_date},
      {"Stages", fmt::format("{} stages using the template's existing route assets", stage_ids.size())},
      {"3D files", "No new terrain files are created or required"},
  };
  return recipe;
}

// Every reference cell of the new rows, group by group, row by row, in column order, against the
// database as the new rows leave it: a target that receives rows is read from its copy (COPIES, in
// group order), any other from the open database. The first refusal is the answer.
std::expected<void, std::string> check_new_references(const MrdDatabase& database, const GameProfile& profile,
                                                      const MrdDatabase& copies,
                                                      std::span<const WizardRowGroup> groups) {
  // Takes an index into the open database's table list, the numbering that table_index uses. The
  // slot of a copy is a different number.
  auto copied = [&](std::size_t index) {
    return std::any_of(groups.begin(), groups.end(), [&](const WizardRowGroup& g) { return g.table_index == index; });
  };
  // One resolver per target key and empty-reference rule, made at its first cell; each answers as
  // check_reference_value does. References that differ only in their labels share one.
  std::map<std::tuple<std::string_view, std::string_view, bool>, ReferenceResolver> resolvers;
  // The slot counts through groups and copies alike, as insert_plan adds to both together.
  for (std::size_t slot = 0; slot < groups.size(); ++slot) {
    const MrdTable& table = copies.tables[slot];
    // One entry per column, null where the profile lists no reference. Resolving columns once up
    // front spares the lookup for each row.
    std::vector<ReferenceResolver*> columns(table.columns.size(), nullptr);
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
      const ReferenceDescriptor* reference = find_reference(profile, table.name, table.columns[c].name);
      if (reference == nullptr) continue;
      const auto key = std::tuple(reference->target_table, reference->target_key, reference->allow_empty);
      auto found = resolvers.find(key);
      if (found == resolvers.end()) {
        std::size_t target = 0;
        // An absent target table short-circuits this test and leaves the open database as the
        // source. The index in target is read only when the table was found.
        const bool target_copied = first_table(database, reference->target_table, &target) != nullptr && copied(target);
        const MrdDatabase& source = target_copied ? copies : database;
        found = resolvers.try_emplace(key, source, *reference).first;
      }
      // The pointer stays valid while later columns and tables add resolvers, because inserting
      // into a std::map does not move its existing elements. A vector or a rehashing container of
      // values would not give that guarantee.
      columns[c] = &found->second;
    }
    for (const RowSnapshot& row : groups[slot].rows) {
      for (std::size_t c = 0; c < columns.size(); ++c) {
        if (columns[c] == nullptr) continue;
        if (auto checked = columns[c]->check(row.values[c]); !checked) return checked;
      }
    }
  }
  return {};
}

// Inserts the plan into copies of the tables it reaches, then checks the new rows' references. Only
// the receiving tables are copied: the answers are those of a copy of the whole list, at the cost of
// the tables that change.
std::expected<CreationWizardOutcome, std::string> insert_plan(const MrdDatabase& database, const GameProfile& profile,
                                                              Recipe recipe) {
  CreationWizardOutcome outcome;
  outcome.preview.label = std::move(recipe.label);
  outcome.preview.summary = std::move(recipe.summary);
  std::vector<WizardRowGroup>& groups = outcome.preview.groups;
  // The copies in group order. The receiving tables have distinct names (the kind's table and tables
  // found by other names), so a lookup by name among them finds the one copy.
  MrdDatabase copies;
  for (const PlannedRow& row : recipe.plan) {
    const auto group = std::find_if(groups.begin(), groups.end(),
                                    [&](const WizardRowGroup& g) { return g.table_index == row.table_index; });
    // For a table not met before, the search ends at groups.end(), so slot equals the current
    // group count. That is exactly the index the new group and the new copy take below.
    const auto slot = static_cast<std::size_t>(group - groups.begin());
    if (group == groups.end()) {
      const MrdTable& original = database.tables[row.table_index];
      groups.push_back({row.table_index, shown_table_name(&profile, original.name), {}});
      copies.tables.push_back(original);  // a deep copy: the model shares nothing
    }
    // Bound after the push_back above, which can reallocate the list and would leave an earlier
    // reference dangling.
    MrdTable& table = copies.tables[slot];
    // New rows go at the end, so existing row indexes do not change. With 200 rows and three
    // stages, the positions are 200, 201 and 202, because each insertion raises the copy's row
    // count.
    const auto position = static_cast<std::size_t>(table.row_count);
    if (auto inserted = insert_row(table, position, row.texts, NonFiniteFloats::kRefuse); !inserted)
      return std::unexpected(std::move(inserted.error()));
    // Read back from the copy rather than taken from the plan, so the preview and the reference
    // check see the values as stored.
    groups[slot].rows.push_back({position, row_display_values(table, position)});
  }
  if (auto checked = check_new_references(database, profile, copies, groups); !checked)
    return std::unexpected(std::move(checked.error()));

  // Counts the whole database as it would be after applying: the rows of all open tables plus the
  // new ones. The originals are summed, not the copies, so new rows are not counted twice.
  std::uint64_t total = 0;
  for (const MrdTable& table : database.tables) total += table.row_count;
  for (const WizardRowGroup& group : groups) total += group.rows.size();
  outcome.preview.total_rows = total;
  outcome.tables.reserve(groups.size());
  // The copies are moved out last, since the reference check above still reads them.
  for (std::size_t slot = 0; slot < groups.size(); ++slot)
    outcome.tables.push_back({static_cast<std::size_t>(groups[slot].table_index), std::move(copies.tables[slot])});
  return outcome;
}

}  // namespace

// A missing key and a value of nothing but white space are treated alike, and the key itself
// becomes part of the message. The trimmed view points into the request, so the answer is returned
// as its own string.
std::expected<std::string, std::string> wizard_field(const CreationWizardRequest& request, std::string_view key) {
  const auto found = request.fields.find(std::string(key));
  const std::string_view value = found == request.fields.end() ? std::string_view() : trim_white_space(found->second);
  if (value.empty()) return std::unexpected(fmt::format("Enter {}", key));
  return std::string(value);
}

// Answers an ID as display text, ready for a planned row. It sees just the table as given, so a
// caller planning several rows in one table has to count on from the first answer itself.
std::expected<std::string, std::string> next_id(const MrdTable& table, std::string_view column) {
  auto index = find_required_column(table, column);
  if (!index) return std::unexpected(std::move(index.error()));
  const auto next = next_integer_id(table, table.columns[*index]);
  if (next) return decimal(*next);
  if (next.error() == NextIdFailure::kNonNumeric)
    return std::unexpected(fmt::format("{}.{} contains a non-numeric ID", table.name, column));
  return std::unexpected(fmt::format("{}.{} has no available ID", table.name, column));
}

// The row is indexed without a length check and must therefore hold one text per column of the
// table.
std::expected<std::string, std::string> template_contract_id(const MrdTable& table, std::span<const std::string> row) {
  auto index = find_required_column(table, "fkIDcontract");
  if (!index) return std::unexpected(std::move(index.error()));
  return row[*index];
}

// On a missing column the row is left unchanged. The row must have one text per column, as
// row_display_values supplies for the same table.
std::expected<void, std::string> set_required_column(const MrdTable& table, std::vector<std::string>& row,
                                                     std::string_view column, std::string text) {
  auto index = find_required_column(table, column);
  if (!index) return std::unexpected(std::move(index.error()));
  row[*index] = std::move(text);
  return {};
}

void set_optional_column(const MrdTable& table, std::vector<std::string>& row, std::string_view column,
                         std::string text) {
  std::size_t index = 0;
  if (first_column(table, column, &index) != nullptr) row[index] = std::move(text);
}

// The zero-day shift serves to validate and normalise the text, which is then split as a decimal
// number. 20260704 gives year 2026, month 202607 % 100 = 7 and day 4. The inverse is
// days_to_date_text.
std::expected<std::int64_t, std::string> date_text_to_days(std::string_view text) {
  auto normalised = shift_date_text(text, 0);
  if (!normalised) return std::unexpected(std::move(normalised.error()));
  const std::int64_t n = id_value(*normalised);
  return days_from_civil({n / 10000, static_cast<unsigned>((n / 100) % 100), static_cast<unsigned>(n % 100)});
}

std::expected<std::string, std::string> days_to_date_text(std::int64_t day) {
  // Checked on the day number, so that no conversion ever sees a day far outside the calendar's range.
  static const std::int64_t kFirst = days_from_civil({1, 1, 1});
  static const std::int64_t kLast = days_from_civil({9999, 12, 31});
  if (day < kFirst || day > kLast)
    return std::unexpected(std::string("The generated date is outside years 0001 to 9999"));
  const CivilDate date = civil_from_days(day);
  // Padded to eight digits, so the first accepted day is written 00010101.
  return fmt::format("{:04}{:02}{:02}", date.year, date.month, date.day);
}

// A row past the readable ones, a text that is not an integer and a number outside 32 bits all
// give the largest key, and so sort last instead of failing. For example, 3000000000 becomes
// 2147483647, while 12 stays 12.
std::int32_t row_sort_key(const MrdTable& table, const MrdColumn& column, std::size_t row) {
  constexpr std::int32_t kLast = std::numeric_limits<std::int32_t>::max();
  if (row >= readable_rows(table, column)) return kLast;
  const auto value = parse_integer_syntax(format_cell_value(column, row));
  if (!value || *value < std::numeric_limits<std::int32_t>::min() || *value > kLast) return kLast;
  return static_cast<std::int32_t>(*value);
}

// Checks the profile, the table index, the row index and the table name in that order, so each
// step may rely on the one before. The database is taken as const: the result carries changed
// copies of tables, and applying them is left to the caller.
std::expected<CreationWizardOutcome, std::string> build_creation_wizard(const MrdDatabase& database,
                                                                        const GameProfile* profile,
                                                                        const CreationWizardRequest& request) {
  if (profile == nullptr || (profile->id != "yrx-2025" && profile->id != "yrx-2026"))
    return std::unexpected(std::string("Creation wizards require a recognized Velmora database"));
  if (request.template_table_index >= database.tables.size())
    return std::unexpected(table_index_missing(request.template_table_index));
  // Narrowed only after the bound check above, so the conversion cannot lose part of the index.
  const auto template_table = static_cast<std::size_t>(request.template_table_index);
  const MrdTable& table = database.tables[template_table];
  if (request.template_row_index >= table.row_count)
    return std::unexpected(fmt::format("Template row {} does not exist in {}", request.template_row_index, table.name));
  const auto template_row = static_cast<std::size_t>(request.template_row_index);
  const std::string_view expected_table = kind_table(request.kind);
  if (table.name != expected_table)
    return std::unexpected(fmt::format("This tool is only available from {}", expected_table));

  RecipeResult recipe;
  switch (request.kind) {
    case CreationWizardKind::kCyclist:
      recipe = cyclist_recipe(database, template_table, template_row, request);
      break;
    case CreationWizardKind::kTeam:
      recipe = team_recipe(database, template_table, template_row, request);
      break;
    case CreationWizardKind::kRace:
      recipe = race_recipe(database, template_table, template_row, request);
      break;
  }
  if (!recipe) return std::unexpected(std::move(recipe.error()));
  return insert_plan(database, *profile, std::move(*recipe));
}

// Runs the complete build, insertion and reference check included, so what would stop an apply on
// the same data is already reported here. The table copies in the outcome are discarded on return.
std::expected<WizardPreview, std::string> preview_creation_wizard(CreationWizardRequest request, AppState& state) {
  auto open = lock_open_session(state);
  if (!open) return std::unexpected(std::move(open.error()));
  auto outcome = build_creation_wizard((*open)->database, (*open)->profile, request);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return std::move(outcome->preview);
}

// Builds everything again from the database as it stands instead of accepting an earlier preview.
// If rows were added in between, the new IDs and positions can differ from those previewed.
std::expected<WizardPreview, std::string> apply_creation_wizard(CreationWizardRequest request, AppState& state) {
  auto open = lock_open_session(state);
  if (!open) return std::unexpected(std::move(open.error()));
  EditorSession& session = **open;
  auto outcome = build_creation_wizard(session.database, session.profile, request);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  // Each receiving table is replaced by its copy; the rest of the list and the flags stay as they are.
  for (WizardTableCopy& copy : outcome->tables) {
    // Replaces the table in its place in the list, so the indexes of the other tables stay valid.
    // The cached queries for this index describe the old rows and are dropped with it.
    session.database.tables[copy.table_index] = std::move(copy.table);
    drop_table_query_cache(session, copy.table_index);
  }
  // Reached only when the build succeeded, so a refused request does not mark the session as
  // changed.
  session.dirty = true;
  return std::move(outcome->preview);
}

}  // namespace spokewright
