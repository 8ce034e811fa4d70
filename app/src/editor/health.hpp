#pragma once
// The health check of the open database before it is written back: column lengths, non-finite
// numbers, empty or repeated record identifiers, and reference cells that name no record. Findings
// are judged against the baseline taken at open and after each save: only what is new (or fatal)
// blocks saving.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "lib/records.hpp"
#include "profiles/profile.hpp"
#include "state/app_state.hpp"
#include "yrx_mrd/model.hpp"

namespace spokewright {

inline constexpr std::size_t kMaxReportedIssues = 500;

struct HealthScan {
  std::vector<HealthIssue> issues;  // in scan order
  std::uint64_t checked_references = 0;
};

// Never fails and changes nothing.
HealthScan scan_database_health(const yrx_mrd::MrdDatabase& database, const GameProfile* profile);

// Each id counts the issues that carry it; pass the whole issue list, never a cut one.
HealthBaseline build_health_baseline(std::span<const HealthIssue> issues);

HealthReport build_health_report(const yrx_mrd::MrdDatabase& database, const GameProfile* profile,
                                 const HealthBaseline& baseline, bool companion_present);

// Command body.
std::expected<HealthReport, std::string> get_health_report(AppState& state);

}  // namespace spokewright
