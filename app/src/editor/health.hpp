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

// From this many cells read (identifiers, floats, reference cells and the keys they are compared with),
// the scan's checks run side by side; below it starting threads costs more than it saves. Measured with
// bench/editor_open (BM_health_scan_threads): on profile databases one thread still wins at 220k cells,
// four win from about 440k (2.8 times as fast at 1.7M); more than four gain little and crowd other work.
inline constexpr std::size_t kParallelScanCells = 400'000;
inline constexpr std::size_t kMaxScanThreads = 4;

// Never fails and changes nothing. THREADS 0 lets the scan choose (one below kParallelScanCells, else one
// per core up to kMaxScanThreads); any other count is used as given. The result is the same either way.
HealthScan scan_database_health(const yrx_mrd::MrdDatabase& database, const GameProfile* profile,
                                std::size_t threads = 0);

// The cells a scan reads, as it compares them with kParallelScanCells.
std::size_t health_scan_cells(const yrx_mrd::MrdDatabase& database, const GameProfile* profile);

// Each id counts the issues that carry it; pass the whole issue list, never a cut one.
HealthBaseline build_health_baseline(std::span<const HealthIssue> issues);

HealthReport build_health_report(const yrx_mrd::MrdDatabase& database, const GameProfile* profile,
                                 const HealthBaseline& baseline, bool companion_present);

// Command body.
std::expected<HealthReport, std::string> get_health_report(AppState& state);

}  // namespace spokewright
