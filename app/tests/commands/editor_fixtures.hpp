/*
 * Builds in-memory databases from plain vectors and puts them into an AppState. The column
 * builders wrap values in the model's types, make_table joins columns into a table, and
 * open_session stores a database behind the editor lock. Column lengths are not compared, so a
 * caller must keep them equal. The byte helpers serialise a database and write bytes to disk.
 */
#pragma once
// Test-only builders of small databases and sessions for the editor's command bodies.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "state/app_state.hpp"
#include "yrx_mrd/model.hpp"
#include "yrx_mrd/writer.hpp"

namespace spokewright::testing {

inline yrx_mrd::MrdColumn int_column(std::string name, std::vector<std::int32_t> values) {
  return {yrx_mrd::IntegerValues{std::move(values)}, std::move(name), 0};
}

inline yrx_mrd::MrdColumn text_column(std::string name, std::vector<std::string> values) {
  return {yrx_mrd::TextValues{std::move(values)}, std::move(name), 0};
}

inline yrx_mrd::MrdColumn float_column(std::string name, const std::vector<float>& values) {
  yrx_mrd::FloatValues bits;
  // Held as bits, so NaN and infinity can be stored here although typed edits refuse them.
  for (float v : values) bits.values.push_back(yrx_mrd::float_to_bits(v));
  return {std::move(bits), std::move(name), 0};
}

inline yrx_mrd::MrdColumn float_list_column(std::string name, const std::vector<std::vector<float>>& lists) {
  yrx_mrd::FloatListValues out;
  for (const auto& list : lists) {
    std::vector<yrx_mrd::FloatBits> bits;
    for (float v : list) bits.push_back(yrx_mrd::float_to_bits(v));
    out.values.push_back(std::move(bits));
  }
  return {std::move(out), std::move(name), 0};
}

// The row count is the first column's length (0 without columns).
inline yrx_mrd::MrdTable make_table(std::string name, std::vector<yrx_mrd::MrdColumn> columns) {
  // Counted before the columns are moved into the table.
  std::uint64_t rows = columns.empty() ? 0 : yrx_mrd::value_count(columns.front().values);
  return {std::move(name), std::move(columns), rows, 0, 0};
}

inline void open_session(AppState& state, yrx_mrd::MrdDatabase database, const GameProfile* profile,
                         std::filesystem::path path = "/data/db.mrd") {
  auto guard = state.editor_state.lock();
  // A whole new session replaces the old one, so nothing of an earlier one carries over.
  EditorSession session;
  session.path = std::move(path);
  session.database = std::move(database);
  session.profile = profile;
  guard->get() = std::move(session);
}

// Marks the editor lock unusable the way a failing body would: by unwinding while holding it.
inline void poison_editor_state(AppState& state) {
  try {
    // The guard must live inside the try block, so that unwinding destroys it before the handler
    // ends the exception.
    auto guard = state.editor_state.lock();
    throw std::runtime_error("body failed");
  } catch (const std::runtime_error&) {
  }
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> database_bytes(const yrx_mrd::MrdDatabase& database) {
  auto bytes = yrx_mrd::write_database(database);
  // Throws, so a test stops here instead of going on without bytes.
  if (!bytes) throw std::runtime_error(bytes.error());
  return std::move(*bytes);
}

}  // namespace spokewright::testing
