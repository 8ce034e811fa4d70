// read_database of a large generated file against plain zlib inflate of the same envelope, in the same run.
// The figure that matters is read_vs_inflate: the whole read costs this many times the bare inflate.
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench_support.hpp"
#include "mrd_gen/generator.hpp"
#include "yrx_mrd/reader.hpp"
#include "yrx_mrd/writer.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Fixture {
  std::vector<std::uint8_t> file;
  std::size_t tree_size = 0;
};

// Which columns of the generic shape a case keeps. The model holds one heap object per row for texts and
// lists, so their cost shows apart from the fixed-width types.
enum Mix { kAllTypes, kFixedWidth, kTexts, kLists, kMixCount };
constexpr const char* kMixNames[] = {"all_types", "fixed_width", "texts", "lists"};

bool keeps(Mix mix, yrx_mrd::MrdDataType type) {
  using T = yrx_mrd::MrdDataType;
  switch (mix) {
    case kAllTypes: return true;
    case kFixedWidth: return type != T::Text && type != T::FloatList && type != T::IntegerList;
    case kTexts: return type == T::Text;
    case kLists: return type == T::FloatList || type == T::IntegerList;
    default: return false;
  }
}

const Fixture& fixture(Mix mix) {
  static Fixture fixtures[kMixCount];
  Fixture& f = fixtures[mix];
  if (!f.file.empty()) return f;
  // Full size: 8 tables x 33 columns x 200k rows, about 300 MB of tree for all types.
  auto shape = mrd_gen::generic_shape({8, 33, spokewright_bench::scaled(200000, 200)});
  for (auto& table : shape.tables) {
    std::erase_if(table.columns, [&](const mrd_gen::ColumnShape& c) { return !keeps(mix, c.type); });
  }
  const auto db = mrd_gen::build_database(shape, 1);
  f.tree_size = yrx_mrd::serialize_database(db).value().size();
  f.file = yrx_mrd::write_database(db).value();
  return f;
}

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

// The baseline: one inflate of the envelope's stream into a new buffer of the known size. The buffer is new each
// time, as the reader's is: on a fresh buffer the page faults cost as much as the inflate itself.
void bare_inflate(const std::vector<std::uint8_t>& file) {
  const std::uint32_t tree_size = u32_at(file, 4);
  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[tree_size]);
  uLongf size = tree_size;
  if (uncompress(out.get(), &size, file.data() + 12, u32_at(file, 8)) != Z_OK || size != tree_size) std::abort();
  benchmark::DoNotOptimize(out.get());
}

void BM_ReadDatabase(benchmark::State& state) {
  const auto mix = static_cast<Mix>(state.range(0));
  state.SetLabel(kMixNames[mix]);
  const Fixture& f = fixture(mix);
  double inflate_seconds = 0, read_seconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    bare_inflate(f.file);
    const auto t1 = Clock::now();
    auto db = yrx_mrd::read_database(f.file);
    if (!db) state.SkipWithError(db.error().c_str());
    benchmark::DoNotOptimize(db);
    const auto t2 = Clock::now();
    const double read = std::chrono::duration<double>(t2 - t1).count();
    inflate_seconds += std::chrono::duration<double>(t1 - t0).count();
    read_seconds += read;
    state.SetIterationTime(read);
  }
  const double mb = static_cast<double>(f.tree_size) * static_cast<double>(state.iterations()) / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(f.tree_size) * state.iterations());
  state.counters["tree_MB"] = static_cast<double>(f.tree_size) / 1e6;
  state.counters["read_MBps"] = mb / read_seconds;
  state.counters["inflate_MBps"] = mb / inflate_seconds;
  state.counters["read_vs_inflate"] = read_seconds / inflate_seconds;
}

}  // namespace

BENCHMARK(BM_ReadDatabase)
    ->Apply([](auto* b) {
      b->ArgName("mix")->DenseRange(0, kMixCount - 1)->Iterations(3);
      spokewright_bench::configure(b);
    }) -> UseManualTime() -> Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
