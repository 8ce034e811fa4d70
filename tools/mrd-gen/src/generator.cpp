/*
 * Turns a shape and a seed into a database by drawing its random values from a single generator,
 * table by table, column by column and row by row. The order and number of draws are therefore
 * part of the result: one draw more or less changes every random value after it. generic_shape
 * supplies the shapes for the presets, while the edit functions and the companion work on a
 * finished database and draw nothing.
 */
#include "mrd_gen/generator.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <array>

namespace mrd_gen {
namespace {

using namespace yrx_mrd;

// The order fixes which type each generic column gets, so changing it changes the generated
// databases.
constexpr std::array<MrdDataType, 8> kCycle = {MrdDataType::Integer,   MrdDataType::Float,      MrdDataType::Text,
                                               MrdDataType::Boolean,   MrdDataType::Byte,       MrdDataType::Short,
                                               MrdDataType::FloatList, MrdDataType::IntegerList};

constexpr std::array<std::string_view, 16> kSyllables = {"ka", "ro", "vel", "mo", "ra",  "é", "ø",  "ün",
                                                         "ñi", "to", "li",  "sa", "der", "ß", "ła", "an"};

// Works on bit patterns, so NaN payloads and the sign of zero are set exactly. Each of the three
// special cases comes up about once in 64 values.
FloatBits random_float(Random& random) {
  switch (random.below(64)) {
    case 0:
      // The payload fills the 22 bits below the quiet bit, giving 0x7fc00000 to 0x7fffffff.
      return 0x7fc00000u | static_cast<FloatBits>(random.below(0x400000));  // NaN with a payload
    case 1:
      return 0x80000000u;  // -0
    case 2:
      return random.below(2) != 0 ? 0x7f800000u : 0xff800000u;  // infinities
    default:
      // Thousandths from 0 to 99.999; a draw of 12345 gives about 12.345.
      return float_to_bits(static_cast<float>(random.below(100000)) / 1000.0f);
  }
}

std::string random_text(Random& random) {
  std::string text;
  // 0 to 5 syllables, so about one text in six is empty.
  const auto parts = random.below(6);
  for (std::uint64_t i = 0; i < parts; ++i) text += kSyllables[random.below(kSyllables.size())];
  return text;
}

// Calls make once per row in ascending order, which the repeatable sequence of draws relies on.
template <typename T, typename F>
std::vector<T> fill(std::uint64_t rows, F&& make) {
  std::vector<T> out;
  out.reserve(rows);
  for (std::uint64_t i = 0; i < rows; ++i) out.push_back(make(i));
  return out;
}

// For each row the length is drawn first, 0 to 4, and then that many elements.
template <typename T, typename F>
std::vector<std::vector<T>> fill_lists(std::uint64_t rows, Random& random, F&& make) {
  return fill<std::vector<T>>(
      rows, [&](std::uint64_t) { return fill<T>(random.below(5), [&](std::uint64_t) { return make(); }); });
}

}  // namespace

// The state moves by a fixed step and wraps modulo 2^64; the shifts and multiplications then mix a
// copy of it. Altering a constant changes the output for every seed.
std::uint64_t Random::next() {
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// A bound of 0 returns without drawing, so it leaves the sequence where it was.
std::uint64_t Random::below(std::uint64_t bound) { return bound == 0 ? 0 : next() % bound; }

// Tables, columns per table, rows per table. Medium comes to 12 * 24 * 20000 = 5.76 million values
// and large to 192 million.
std::optional<GenericScale> scale_preset(std::string_view name) {
  if (name == "small") return GenericScale{3, 9, 50};
  if (name == "medium") return GenericScale{12, 24, 20000};
  if (name == "large") return GenericScale{24, 40, 200000};
  return std::nullopt;
}

DatabaseShape generic_shape(const GenericScale& scale) {
  DatabaseShape shape;
  shape.database_flags = 1;
  for (std::uint32_t t = 0; t < scale.tables; ++t) {
    TableShape table{fmt::format("GEN_table_{}", t), scale.rows, {}, t, t * 2 + 1};
    for (std::uint32_t c = 0; c < scale.columns; ++c) {
      if (c == 0) {
        table.columns.push_back({"id", MrdDataType::Integer});
        continue;
      }
      // Column 0 is the id, so the cycle starts at column 1: columns 1 to 8 take the eight types
      // and column 9 is an Integer again.
      const MrdDataType type = kCycle[(c - 1) % kCycle.size()];
      std::string label(data_type_label(type));
      // Setting bit 0x20 makes an ASCII capital lowercase: 'I' (0x49) becomes 'i' (0x69).
      for (char& ch : label) ch = ch == ' ' ? '_' : static_cast<char>(ch | 0x20);
      // The column number keeps names distinct when a type comes round again.
      table.columns.push_back({fmt::format("{}_{}", label, c), type});
    }
    shape.tables.push_back(std::move(table));
  }
  return shape;
}

MrdColumn build_column(const ColumnShape& shape, std::uint64_t rows, std::uint32_t mrd_index, Random& random) {
  MrdColumn column;
  column.name = shape.name;
  column.mrd_index = mrd_index;
  // Keeps the low 32 bits of a draw, so negative values occur; the Byte and Short columns narrow
  // this further.
  auto r32 = [&] { return static_cast<std::int32_t>(static_cast<std::uint32_t>(random.next())); };
  switch (shape.type) {
    case MrdDataType::Integer:
      // The name decides here: an Integer column called "id" counts from 1 and uses no draws, so
      // renaming a column to or from "id" shifts the random values of the columns after it.
      if (shape.name == "id") {
        column.values =
            IntegerValues{fill<std::int32_t>(rows, [](std::uint64_t i) { return static_cast<std::int32_t>(i + 1); })};
      } else {
        column.values = IntegerValues{fill<std::int32_t>(rows, [&](std::uint64_t) { return r32(); })};
      }
      break;
    case MrdDataType::Float:
      column.values = FloatValues{fill<FloatBits>(rows, [&](std::uint64_t) { return random_float(random); })};
      break;
    case MrdDataType::Text:
      column.values = TextValues{fill<std::string>(rows, [&](std::uint64_t) { return random_text(random); })};
      break;
    case MrdDataType::Boolean:
      column.values = BooleanValues{
          fill<std::uint8_t>(rows, [&](std::uint64_t) { return static_cast<std::uint8_t>(random.below(2)); })};
      break;
    case MrdDataType::Byte:
      column.values =
          ByteValues{fill<std::int8_t>(rows, [&](std::uint64_t) { return static_cast<std::int8_t>(r32()); })};
      break;
    case MrdDataType::Short:
      column.values =
          ShortValues{fill<std::int16_t>(rows, [&](std::uint64_t) { return static_cast<std::int16_t>(r32()); })};
      break;
    case MrdDataType::FloatList:
      column.values = FloatListValues{fill_lists<FloatBits>(rows, random, [&] { return random_float(random); })};
      break;
    case MrdDataType::IntegerList:
      column.values = IntegerListValues{fill_lists<std::int32_t>(rows, random, [&] { return r32(); })};
      break;
  }
  return column;
}

MrdDatabase build_database(const DatabaseShape& shape, std::uint64_t seed) {
  // One generator serves all tables, so adding rows or a column to one table also changes the
  // random values in those that follow.
  Random random(seed);
  MrdDatabase db;
  db.database_flags = shape.database_flags;
  for (const TableShape& t : shape.tables) {
    MrdTable table{t.name, {}, t.rows, t.meta_a, t.meta_b};
    std::uint32_t index = 0;
    for (const ColumnShape& c : t.columns) table.columns.push_back(build_column(c, t.rows, index++, random));
    db.tables.push_back(std::move(table));
  }
  return db;
}

bool drop_table(MrdDatabase& database, std::string_view table) {
  const auto found = std::find_if(database.tables.begin(), database.tables.end(),
                                  [&](const MrdTable& candidate) { return candidate.name == table; });
  if (found == database.tables.end()) return false;
  // Later tables move up one place and keep their contents.
  database.tables.erase(found);
  return true;
}

bool add_column(MrdDatabase& database, std::string_view table, std::string_view column) {
  for (MrdTable& candidate : database.tables) {
    if (candidate.name != table) continue;
    // One zero per row keeps the new column as long as the others. Its position is the count
    // before the append: after columns 0 to 8 it gets 9. An existing column of the same name is
    // not looked for.
    const auto rows = static_cast<std::size_t>(candidate.row_count);
    const auto position = static_cast<std::uint32_t>(candidate.columns.size());
    candidate.columns.push_back({IntegerValues{std::vector<std::int32_t>(rows, 0)}, std::string(column), position});
    return true;
  }
  return false;
}

MrdDatabase build_companion(const MrdDatabase& database) {
  MrdTable table{"GEN_companion", {}, database.tables.size(), 0, 0};
  TextValues names;
  IntegerValues rows;
  // Both lists grow together, so row i of the companion describes table i of the database.
  for (const MrdTable& t : database.tables) {
    names.values.push_back(t.name);
    rows.values.push_back(static_cast<std::int32_t>(t.row_count));
  }
  table.columns.push_back({std::move(names), "table_name", 0});
  table.columns.push_back({std::move(rows), "row_count", 1});
  MrdDatabase companion;
  companion.tables.push_back(std::move(table));
  return companion;
}

}  // namespace mrd_gen
