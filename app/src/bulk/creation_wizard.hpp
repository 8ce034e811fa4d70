#pragma once
// The creation wizard: a new cyclist with its contract, a new team, or a new race with its stages and
// entry rules, made from one template row of the open database and a few entered details. Every cell
// the wizard does not name is the template's. Preview and apply build the same rows on copies of the
// tables that receive them, so a refusal leaves the open database as it was and an apply puts
// everything in at once.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/records.hpp"
#include "profiles/profile.hpp"
#include "state/app_state.hpp"
#include "yrx_mrd/model.hpp"

namespace spokewright {

// A copy of one table of the open database with the new rows appended.
struct WizardTableCopy {
  std::size_t table_index = 0;
  yrx_mrd::MrdTable table;
};

struct CreationWizardOutcome {
  WizardPreview preview;
  // One per table that receives rows, in the order of the preview's groups; every other table is
  // unchanged and is not copied.
  std::vector<WizardTableCopy> tables;
};

// The rows a request creates, checked against the open database as the new rows would leave it. Only
// reads DATABASE.
std::expected<CreationWizardOutcome, std::string> build_creation_wizard(const yrx_mrd::MrdDatabase& database,
                                                                        const GameProfile* profile,
                                                                        const CreationWizardRequest& request);

// The entered detail under KEY (matched exactly) without white space around it; "Enter {}" with the
// key when it is missing or blank.
std::expected<std::string, std::string> wizard_field(const CreationWizardRequest& request, std::string_view key);

// The next free identifier of COLUMN of TABLE, in decimal: "Required column {}.{} is missing",
// "{}.{} contains a non-numeric ID", "{}.{} has no available ID".
std::expected<std::string, std::string> next_id(const yrx_mrd::MrdTable& table, std::string_view column);

// The template cyclist's contract key in ROW (texts of a TABLE row); "Required column {}.{} is missing".
std::expected<std::string, std::string> template_contract_id(const yrx_mrd::MrdTable& table,
                                                             std::span<const std::string> row);

// Puts TEXT in the place of TABLE's column COLUMN (exact name) in ROW, texts of a TABLE row. The
// required form refuses a missing column ("Required column {}.{} is missing"); the optional one skips it.
std::expected<void, std::string> set_required_column(const yrx_mrd::MrdTable& table, std::vector<std::string>& row,
                                                     std::string_view column, std::string text);
void set_optional_column(const yrx_mrd::MrdTable& table, std::vector<std::string>& row, std::string_view column,
                         std::string text);

// A YYYYMMDD text (checked as shift_date_text checks it, its messages unchanged) as days since
// 1970-01-01, and back: "The generated date is outside years 0001 to 9999" past either end.
std::expected<std::int64_t, std::string> date_text_to_days(std::string_view text);
std::expected<std::string, std::string> days_to_date_text(std::int64_t day);

// The display text at ROW of COLUMN read as a signed 32-bit integer; 2147483647 when it does not read.
std::int32_t row_sort_key(const yrx_mrd::MrdTable& table, const yrx_mrd::MrdColumn& column, std::size_t row);

// Command bodies: each holds the editor lock from the start to the answer.
std::expected<WizardPreview, std::string> preview_creation_wizard(CreationWizardRequest request, AppState& state);
std::expected<WizardPreview, std::string> apply_creation_wizard(CreationWizardRequest request, AppState& state);

}  // namespace spokewright
