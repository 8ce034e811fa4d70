#pragma once
// Synthetic MRD databases from a seed: a shape (tables, their columns and row counts) is filled with
// deterministic values. The same shape and seed always give the same database.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "yrx_mrd/model.hpp"

namespace mrd_gen {

struct ColumnShape {
  std::string name;
  yrx_mrd::MrdDataType type = yrx_mrd::MrdDataType::Integer;
};

struct TableShape {
  std::string name;
  std::uint64_t rows = 0;
  std::vector<ColumnShape> columns;
  std::uint32_t meta_a = 0;
  std::uint32_t meta_b = 0;
};

struct DatabaseShape {
  std::vector<TableShape> tables;
  std::uint32_t database_flags = 0;
};

// The size of the generic shape.
struct GenericScale {
  std::uint32_t tables = 3;
  std::uint32_t columns = 9;
  std::uint64_t rows = 50;
};

// "small" (tests), "medium" and "large" (benchmarks); nothing for another name.
std::optional<GenericScale> scale_preset(std::string_view name);

// Tables "GEN_table_N"; column 0 of each is an Integer "id" (1, 2, ...), the others cycle through all eight
// data types, so with at least 9 columns every type appears in every table.
DatabaseShape generic_shape(const GenericScale& scale);

// A small deterministic source of values (splitmix64).
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();
  // Uniform in [0, bound); 0 when BOUND is 0.
  std::uint64_t below(std::uint64_t bound);

 private:
  std::uint64_t state_;
};

// One column of ROWS values of the shape's type. Floats include NaN payloads, -0 and infinities; texts include
// non-ASCII letters and empty texts; lists include empty lists.
yrx_mrd::MrdColumn build_column(const ColumnShape& shape, std::uint64_t rows, std::uint32_t mrd_index, Random& random);

yrx_mrd::MrdDatabase build_database(const DatabaseShape& shape, std::uint64_t seed);

// Schema edits, so that a second database differs from the first in its tables and columns. Both work on any
// database (generic or profile-shaped) and answer false, changing nothing, when no table is named TABLE.
// Removes the first table named TABLE.
bool drop_table(yrx_mrd::MrdDatabase& database, std::string_view table);
// Appends to the first table named TABLE an Integer column COLUMN holding 0 in every row; its mrd_index is its
// position.
bool add_column(yrx_mrd::MrdDatabase& database, std::string_view table, std::string_view column);

// The companion (.mrq) of DATABASE: one table "GEN_companion" with a row per table of DATABASE (its name and
// row count).
yrx_mrd::MrdDatabase build_companion(const yrx_mrd::MrdDatabase& database);

}  // namespace mrd_gen
