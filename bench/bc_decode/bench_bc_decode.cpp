// Decoding a 2048 × 2048 texture of each block kind, in MB/s of output (4 bytes a pixel), against
// baselines measured in the same run: memcpy of the same output size for every kind; libsquish's
// decoder on the same blocks for BC1–BC5; and, for BC7, this run's BC3 decode of the same size.
// Both decoders allocate their output each round, as decode_bc does.
//
// The distribution's libsquish decodes its BC4 and BC5 flags as BC1, so its BC3 decoder stands in:
// for BC4 each block becomes the alpha half of a BC3 block (an opaque colour half beside it), and
// BC5's 16 bytes are decoded as they are, as BC3 (one channel half and one colour half of work).
#include <malloc.h>
#include <squish.h>

#include <time.h>

#include <cstring>
#include <random>
#include <vector>

#include "assets/bc_decode.hpp"
#include "bench_support.hpp"

namespace {

using spokewright::BcKind;
// This thread's CPU time: helpers share the machine, and wall time would count their turns too.
struct Clock {
  using time_point = double;
  static double now() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }
};

double seconds_since(Clock::time_point start) { return Clock::now() - start; }

std::size_t block_bytes(BcKind kind) { return kind == BcKind::kBc1 || kind == BcKind::kBc4 ? 8 : 16; }

// Random blocks; BC7 blocks get a mode 0–7 chosen evenly (random bytes would be half mode 0).
std::vector<std::uint8_t> make_blocks(BcKind kind, std::size_t count, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::uint8_t> bytes(count * block_bytes(kind));
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(bytes.data() + i, &v, 8);
  }
  if (kind == BcKind::kBc7) {
    for (std::size_t i = 0; i < bytes.size(); i += 16) {
      const unsigned mode = static_cast<unsigned>(rng() % 8);
      bytes[i] = static_cast<std::uint8_t>((bytes[i] & ~((2u << mode) - 1)) | (1u << mode));
    }
  }
  return bytes;
}

struct Baseline {
  int flags;
  std::vector<std::uint8_t> blocks;  // what libsquish decodes for the same texture
};

Baseline squish_baseline(BcKind kind, const std::vector<std::uint8_t>& blocks) {
  switch (kind) {
    case BcKind::kBc1:
      return {squish::kDxt1, blocks};
    case BcKind::kBc2:
      return {squish::kDxt3, blocks};
    case BcKind::kBc3:
      return {squish::kDxt5, blocks};
    case BcKind::kBc4: {
      std::vector<std::uint8_t> bc3(blocks.size() * 2, 0);
      for (std::size_t i = 0; i < blocks.size() / 8; ++i) std::memcpy(bc3.data() + 16 * i, blocks.data() + 8 * i, 8);
      return {squish::kDxt5, bc3};
    }
    case BcKind::kBc5:
      return {squish::kDxt5, blocks};
    case BcKind::kBc7:
      break;
  }
  return {0, {}};
}

void BM_Decode(benchmark::State& state, BcKind kind) {
  const auto edge = static_cast<std::uint32_t>(spokewright_bench::scaled(2048, 64));
  const std::size_t block_count = std::size_t{edge / 4} * (edge / 4);
  const std::size_t output_bytes = std::size_t{edge} * edge * 4;
  const auto blocks = make_blocks(kind, block_count, 36);
  const Baseline squish = squish_baseline(kind, blocks);
  const auto bc3_blocks =
      kind == BcKind::kBc7 ? make_blocks(BcKind::kBc3, block_count, 37) : std::vector<std::uint8_t>{};
  const std::vector<std::uint8_t> source(output_bytes, 0x5A);
  std::vector<std::uint8_t> target(output_bytes);

  // One untimed round first: the first touch of a fresh 16 MB output costs page faults (and lets the
  // allocator settle on reusing it), which is not decoding.
  bool warm = false;
  double ours = 0, copy = 0, theirs = 0, bc3 = 0;
  for (auto _ : state) {
    if (!warm) {
      state.PauseTiming();
      benchmark::DoNotOptimize(spokewright::decode_bc(kind, edge, edge, blocks));
      if (!bc3_blocks.empty()) benchmark::DoNotOptimize(spokewright::decode_bc(BcKind::kBc3, edge, edge, bc3_blocks));
      std::vector<std::uint8_t> rgba(output_bytes);
      if (squish.flags != 0) {
        squish::DecompressImage(rgba.data(), static_cast<int>(edge), static_cast<int>(edge), squish.blocks.data(),
                                squish.flags);
      }
      std::memcpy(target.data(), source.data(), output_bytes);
      warm = true;
      state.ResumeTiming();
    }
    auto start = Clock::now();
    auto pixels = spokewright::decode_bc(kind, edge, edge, blocks);
    if (!pixels) {
      state.SkipWithError(pixels.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(pixels->data());
    ours += seconds_since(start);

    start = Clock::now();
    std::memcpy(target.data(), source.data(), output_bytes);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
    copy += seconds_since(start);

    if (squish.flags != 0) {
      start = Clock::now();
      std::vector<std::uint8_t> rgba(output_bytes);
      squish::DecompressImage(rgba.data(), static_cast<int>(edge), static_cast<int>(edge), squish.blocks.data(),
                              squish.flags);
      benchmark::DoNotOptimize(rgba.data());
      theirs += seconds_since(start);
    }
    if (!bc3_blocks.empty()) {
      start = Clock::now();
      auto bc3_pixels = spokewright::decode_bc(BcKind::kBc3, edge, edge, bc3_blocks);
      benchmark::DoNotOptimize(bc3_pixels->data());
      bc3 += seconds_since(start);
    }
  }
  const double rounds = static_cast<double>(state.iterations());
  const double megabytes = static_cast<double>(output_bytes) / 1e6 * rounds;
  state.counters["ms"] = ours * 1e3 / rounds;
  state.counters["MB_per_s"] = megabytes / ours;
  state.counters["memcpy_MB_per_s"] = megabytes / copy;
  state.counters["vs_memcpy"] = ours / copy;
  if (squish.flags != 0) {
    state.counters["squish_MB_per_s"] = megabytes / theirs;
    state.counters["vs_squish"] = ours / theirs;  // goal: at most 1.2
  }
  if (!bc3_blocks.empty()) {
    state.counters["bc3_MB_per_s"] = megabytes / bc3;
    state.counters["vs_bc3"] = ours / bc3;  // goal: at most 5
  }
}

void register_all() {
  const std::pair<const char*, BcKind> kinds[] = {{"BC1", BcKind::kBc1}, {"BC2", BcKind::kBc2}, {"BC3", BcKind::kBc3},
                                                  {"BC4", BcKind::kBc4}, {"BC5", BcKind::kBc5}, {"BC7", BcKind::kBc7}};
  for (auto [name, kind] : kinds) {
    auto* b = benchmark::RegisterBenchmark((std::string("BM_Decode/") + name).c_str(), BM_Decode, kind);
    spokewright_bench::configure(b)->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Keep freed outputs in the heap: otherwise each round maps fresh pages for its 16 MB outputs, and
  // on a machine where page faults are dear that, not decoding, is what gets measured.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
