// read_database of a large generated file against plain zlib inflate of the same envelope, in the same run.
// The figure that matters is read_vs_inflate: the whole read costs this many times the bare inflate.
//
// Both sides run under the program's own allocation (the allocator as the program leaves it: this benchmark
// sets nothing of its own) and are timed twice:
// - cold (read_vs_inflate): the allocator has given every free page back first, so each side pays for the fresh
//   pages it touches, as the first read of a file in a process does. Where page faults are dear (virtual
//   machines) this is mostly a count of the pages each side touches, so the *_faults counters show that count.
// - warm (read_vs_inflate_warm): the same call again right after, on whatever pages the allocator kept from the
//   cold call, as a second read in the same process gets them.
// model_MB is the resident memory the cold read leaves while its model is kept; the read's peak is that plus the
// tree (tree_MB), which is freed only once the model is built.
#include <malloc.h>
#include <sys/resource.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.hpp"
#include "fixtures/profile_fixtures.hpp"
#include "mrd_gen/generator.hpp"
#include "profiles/profile.hpp"
#include "yrx_mrd/reader.hpp"
#include "yrx_mrd/writer.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Fixture {
  std::vector<std::uint8_t> file;
  std::size_t tree_size = 0;
};

// Which database a case reads. The generic shape's mixes keep some of its columns: the model holds one heap
// object per row for texts and lists, so their cost shows apart from the fixed-width types. The profile case
// is shaped like an edition's database (many small tables, mostly numbers, names and a few lists).
enum Mix { kAllTypes, kFixedWidth, kTexts, kLists, kProfile, kMixCount };
constexpr const char* kMixNames[] = {"all_types", "fixed_width", "texts", "lists", "profile_yrx_2026"};

bool keeps(Mix mix, yrx_mrd::MrdDataType type) {
  using T = yrx_mrd::MrdDataType;
  switch (mix) {
    case kAllTypes:
      return true;
    case kFixedWidth:
      return type != T::Text && type != T::FloatList && type != T::IntegerList;
    case kTexts:
      return type == T::Text;
    case kLists:
      return type == T::FloatList || type == T::IntegerList;
    default:
      return false;
  }
}

yrx_mrd::MrdDatabase build(Mix mix) {
  if (mix == kProfile) {
    for (const auto& profile : spokewright::game_profiles()) {
      if (profile.id != "yrx-2026") continue;
      // Twice the large fixture: about 37 MB of tree.
      const std::size_t cyclists = spokewright_bench::scaled(
          2 * spokewright::fixtures::fixture_cyclists(spokewright::fixtures::FixtureScale::kLarge), 100);
      return spokewright::fixtures::build_profile_database(profile, {.cyclists = cyclists, .seed = 1});
    }
    std::abort();
  }
  // Full size: 8 tables x 33 columns x 200k rows, about 300 MB of tree for all types.
  auto shape = mrd_gen::generic_shape({8, 33, spokewright_bench::scaled(200000, 200)});
  for (auto& table : shape.tables) {
    std::erase_if(table.columns, [&](const mrd_gen::ColumnShape& c) { return !keeps(mix, c.type); });
  }
  return mrd_gen::build_database(shape, 1);
}

const Fixture& fixture(Mix mix) {
  static Fixture fixtures[kMixCount];
  Fixture& f = fixtures[mix];
  if (!f.file.empty()) return f;
  const auto db = build(mix);
  f.tree_size = yrx_mrd::serialize_database(db).value().size();
  f.file = yrx_mrd::write_database(db).value();
  return f;
}

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

// The baseline: one inflate of the envelope's stream into a new buffer of the known size, freed at the end as
// the reader's tree is.
void bare_inflate(const std::vector<std::uint8_t>& file) {
  const std::uint32_t tree_size = u32_at(file, 4);
  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[tree_size]);
  uLongf size = tree_size;
  if (uncompress(out.get(), &size, file.data() + 12, u32_at(file, 8)) != Z_OK || size != tree_size) std::abort();
  benchmark::DoNotOptimize(out.get());
}

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// A field of /proc/self/status in KiB ("VmRSS"), 0 where there is none.
long status_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
  }
  return 0;
}

struct Timed {
  double seconds = 0;
  long faults = 0;
};

template <typename F>
Timed timed(F&& f) {
  const long faults = minor_faults();
  const auto t0 = Clock::now();
  f();
  const auto t1 = Clock::now();
  return {std::chrono::duration<double>(t1 - t0).count(), minor_faults() - faults};
}

void BM_ReadDatabase(benchmark::State& state) {
  const auto mix = static_cast<Mix>(state.range(0));
  state.SetLabel(kMixNames[mix]);
  const Fixture& f = fixture(mix);
  Timed inflate_cold, inflate_warm, read_cold, read_warm;
  double model_kib = 0;
  auto add = [](Timed& sum, Timed t) {
    sum.seconds += t.seconds;
    sum.faults += t.faults;
  };
  auto read = [&] {
    auto db = yrx_mrd::read_database(f.file);
    if (!db) state.SkipWithError(db.error().c_str());
    benchmark::DoNotOptimize(db);
    return db;  // freed outside the timed span: the caller keeps what it reads
  };
  for (auto _ : state) {
    malloc_trim(0);
    add(inflate_cold, timed([&] { bare_inflate(f.file); }));
    add(inflate_warm, timed([&] { bare_inflate(f.file); }));
    malloc_trim(0);
    {
      decltype(read()) db;
      const long before = status_kib("VmRSS");
      const Timed t = timed([&] { db = read(); });
      model_kib += static_cast<double>(status_kib("VmRSS") - before);
      add(read_cold, t);
      state.SetIterationTime(t.seconds);
    }
    {
      decltype(read()) db;
      add(read_warm, timed([&] { db = read(); }));
    }
  }
  const auto n = static_cast<double>(state.iterations());
  const double mb = static_cast<double>(f.tree_size) * n / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(f.tree_size) * state.iterations());
  state.counters["tree_MB"] = static_cast<double>(f.tree_size) / 1e6;
  state.counters["read_MBps"] = mb / read_cold.seconds;
  state.counters["inflate_MBps"] = mb / inflate_cold.seconds;
  state.counters["read_vs_inflate"] = read_cold.seconds / inflate_cold.seconds;
  state.counters["read_faults"] = static_cast<double>(read_cold.faults) / n;
  state.counters["inflate_faults"] = static_cast<double>(inflate_cold.faults) / n;
  state.counters["warm_read_MBps"] = mb / read_warm.seconds;
  state.counters["warm_inflate_MBps"] = mb / inflate_warm.seconds;
  state.counters["read_vs_inflate_warm"] = read_warm.seconds / inflate_warm.seconds;
  state.counters["model_MB"] = model_kib / 1024.0 / n;
}

}  // namespace

BENCHMARK(BM_ReadDatabase)
    ->Apply([](auto* b) {
      b->ArgName("mix")->DenseRange(0, kMixCount - 1)->Iterations(3);
      spokewright_bench::configure(b);
    }) -> UseManualTime() -> Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
