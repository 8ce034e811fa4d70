// CSV bytes from outside: the reader must never crash, every record it reads must come back unchanged
// through the writer, and the import computed from the same bytes into a tiny database must answer a
// preview or a message without touching the database.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bulk/csv_transfer.hpp"
#include "text/csv.hpp"
#include "text/utf8.hpp"

namespace {

using Records = std::vector<std::vector<std::string>>;

// Reads every record up to the end or the first refusal.
Records read_records(std::string_view bytes, bool& refused) {
  Records records;
  spokewright::CsvReader reader(bytes);
  refused = false;
  for (;;) {
    auto next = reader.next();
    if (!next) {
      refused = true;
      if (reader.next() != false) std::abort();  // spent after a refusal
      return records;
    }
    if (!*next) return records;
    if (!records.empty() && reader.fields().size() != records.front().size()) std::abort();
    std::vector<std::string> record;
    for (std::string_view field : reader.fields()) {
      if (!spokewright::is_valid_utf8(field)) std::abort();
      record.emplace_back(field);
    }
    records.push_back(std::move(record));
  }
}

const yrx_mrd::MrdDatabase& tiny_database() {
  static const yrx_mrd::MrdDatabase db = [] {
    using namespace yrx_mrd;
    MrdDatabase out;
    std::vector<MrdColumn> columns;
    columns.push_back({IntegerValues{{1, 2, 42}}, "IDt", 0});
    columns.push_back({TextValues{{"a", "b,c", ""}}, "name", 0});
    columns.push_back({FloatValues{{float_to_bits(1.5f), float_to_bits(0.0f), float_to_bits(-2.0f)}}, "f", 0});
    columns.push_back({BooleanValues{{1, 0, 1}}, "flag", 0});
    columns.push_back({IntegerListValues{{{1, 2}, {}, {3}}}, "list", 0});
    columns.push_back({ByteValues{{1, 2, 3}}, "IDt", 0});  // a namesake of the key
    out.tables.push_back({"T", std::move(columns), 3, 0, 0});
    return out;
  }();
  return db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  bool refused = false;
  const Records records = read_records(bytes, refused);
  if (!refused && !records.empty()) {
    std::string written;
    for (const auto& record : records) {
      std::vector<std::string_view> fields(record.begin(), record.end());
      spokewright::csv_write_record(written, fields);
    }
    // A first field that starts with a byte order mark loses it on the way back, as it should.
    if (!records.front().front().starts_with(spokewright::kUtf8Bom)) {
      bool again_refused = false;
      if (read_records(written, again_refused) != records || again_refused) std::abort();
    }
  }

  const yrx_mrd::MrdDatabase& db = tiny_database();
  auto outcome = spokewright::compute_csv_import(db, nullptr, 0, std::span(data, size));
  if (outcome) {
    const auto& p = outcome->preview;
    if (p.matched_rows + p.unknown_rows != p.csv_rows || p.changed_rows > p.matched_rows) std::abort();
    if (p.unknown_keys.size() > 20 || p.source_hash.size() != 16) std::abort();
    for (const auto& [column, copy] : outcome->columns) {
      if (column == 0 || column >= db.tables[0].columns.size()) std::abort();
      if (yrx_mrd::value_count(copy.values) != 3) std::abort();
    }
  }
  return 0;
}
