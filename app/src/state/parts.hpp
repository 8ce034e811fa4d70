#pragma once
// The types held by the three parts of AppState.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "profiles/profile.hpp"
#include "state/artwork_index.hpp"
#include "state/asset_index.hpp"
#include "yrx_mrd/model.hpp"

namespace spokewright {

// Health issue id to the number of issues that carry it.
using HealthBaseline = std::unordered_map<std::string, std::size_t>;

// The companion MRQ file as it was read at open; its bytes are written back unchanged on save.
struct CompanionFile {
  std::filesystem::path path;
  std::vector<std::uint8_t> bytes;
  std::size_t table_count = 0;
};

// The second database loaded for comparison.
struct ComparisonDatabase {
  std::filesystem::path path;
  yrx_mrd::MrdDatabase database;
};

// The answer of a table's last query: its rows, ordered as far as its pages have needed, and what
// orders the rest when a later page reaches past them. The next page of an unchanged query is cut
// from it instead of being selected and sorted again. Only the editor's query engine reads and
// writes it (and defines KeptTableOrder).
struct KeptTableOrder;
struct TableQueryCache {
  std::string query;  // the engine's exact encoding of the search, filters, filter mode and sort keys
  // (table position, change count) of the table and of every table its reference labels are read
  // from, as they were when the rows were computed.
  std::vector<std::pair<std::size_t, std::uint64_t>> sources;
  std::shared_ptr<KeptTableOrder> order;
};

// The key-text-to-label map of one profiled reference column, kept while the table its labels come
// from is unchanged. Only the editor's reference code reads and writes it.
struct KeptReferenceLabels {
  const ReferenceDescriptor* reference = nullptr;  // the column's reference when the map was built
  std::size_t source = 0;                          // position of that table; npos when the database has none
  std::uint64_t source_changes = 0;                // its change count when the map was built
  std::unordered_map<std::string, std::string> map;
};

// The open database and what the editor keeps about it. Replaced whole by each successful open.
struct EditorSession {
  std::filesystem::path path;
  yrx_mrd::MrdDatabase database;
  std::optional<CompanionFile> companion;
  HealthBaseline baseline;
  std::optional<ComparisonDatabase> comparison;
  const GameProfile* profile = nullptr;  // one of the static profiles, or none
  bool dirty = false;                    // changes not yet saved
  // By table position: how often the table's rows or cells changed (missing entries are 0), and the
  // last query's rows. Both are kept by the engine's drop functions, which every change calls.
  std::vector<std::uint64_t> table_changes;
  std::unordered_map<std::size_t, TableQueryCache> table_queries;
  // By (table position, column position): the label maps built so far, each checked against the
  // change count of its source table before it is read.
  std::map<std::pair<std::size_t, std::size_t>, KeptReferenceLabels> reference_labels;
};

}  // namespace spokewright
