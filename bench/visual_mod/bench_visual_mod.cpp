// A whole visual-mod package build (20 replacements of 1024x1024 PF_B8G8R8A8 textures: PNGs decoded,
// textures extracted, the combined PAK built and read back, the zip written, checked and installed)
// against one zlib raw deflate (level 6) of the bytes the package holds, in the same run; also the
// peak memory next to the build's input size.
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "assets/asset_index.hpp"
#include "assets/visual_mod.hpp"
#include "assets/zip_archive.hpp"
#include "bench_support.hpp"
#include "fixtures/cooked_texture_fixtures.hpp"
#include "fixtures/png_fixtures.hpp"
#include "pak/pak.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kTextures = 20;

// Texture-like RGBA: smooth gradients with a little noise, so deflate has real work.
Bytes texture_pixels(std::size_t index, std::size_t side) {
  // Four bytes a pixel, row by row, with sums cut to eight bits: at side 1024, x = 1023 gives 254,
  // and a jitter of 3 makes that 257, stored as 1.
  Bytes bytes;
  bytes.reserve(side * side * 4);
  // The index goes into the starting value and the green channel, so each texture differs from the
  // others yet comes out the same in every run.
  std::uint32_t noise = 12345 + static_cast<std::uint32_t>(index);
  for (std::size_t y = 0; y < side; ++y) {
    for (std::size_t x = 0; x < side; ++x) {
      noise = noise * 1664525u + 1013904223u;
      // Takes bits 28 and 29, a jitter of 0 to 3. The low bits of such a generator repeat after
      // short cycles, so they would add a pattern instead of noise.
      const auto jitter = static_cast<std::uint8_t>((noise >> 28) & 3);
      bytes.push_back(static_cast<std::uint8_t>(x * 255 / side + jitter));
      bytes.push_back(static_cast<std::uint8_t>(y * 255 / side + index));
      bytes.push_back(static_cast<std::uint8_t>((x ^ y) + jitter));
      bytes.push_back(255);
    }
  }
  return bytes;
}

// Returns only the compressed size. The output goes through one 8 KB buffer that is overwritten on
// each pass, so the baseline holds no compressed copy in memory.
std::size_t raw_deflate(const Bytes& input) {
  z_stream stream{};
  // Negative window bits ask for a bare deflate stream with a 32 KB window, without zlib's header
  // and checksum.
  if (deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[8192]);
  stream.next_in = const_cast<Bytef*>(input.data());
  // The whole input is handed over at once, so its size must fit in zlib's 32-bit count.
  stream.avail_in = static_cast<uInt>(input.size());
  std::size_t total = 0;
  int rc = Z_OK;
  // With Z_FINISH, deflate answers Z_OK while it still has output to give and Z_STREAM_END once
  // all is out. The last pass usually fills part of the buffer: 5000 bytes left free add 3192 to
  // the total.
  while (rc != Z_STREAM_END) {
    stream.next_out = out.get();
    stream.avail_out = 8192;
    rc = deflate(&stream, Z_FINISH);
    total += 8192 - stream.avail_out;
  }
  deflateEnd(&stream);
  return total;
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that can't be opened reads as empty.
Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The game folder, the saved database and the PNGs; the index probed from them.
struct Setup {
  std::filesystem::path dir;
  std::filesystem::path database;
  std::vector<spokewright::VisualModAssetInput> inputs;
  spokewright::UnrealAssetIndex index;
  std::uint64_t input_bytes = 0;  // database, PNG files and the source PAK

  explicit Setup(std::size_t side) {
    dir = std::filesystem::temp_directory_path() / ("spokewright-bench-visual-mod-" + std::to_string(::getpid()));
    const auto paks = dir / "Velmora" / "YRX" / "Content" / "Paks";
    std::filesystem::create_directories(paks);
    const auto pak_path = paks / "pakchunk0-Windows.pak";
    {
      // The sink and the writer live only in this block, so both are gone before the PAK's size is
      // taken and the index is built.
      auto sink = pak::FileSink::create(pak_path);
      if (!sink) std::abort();
      pak::PakArchiveWriter writer(pak::new_pak_archive(pak::PakVersion::V11, "../../../", 11), *sink);
      for (std::size_t t = 0; t < kTextures; ++t) {
        spokewright::fixtures::CookedTextureSpec spec;
        spec.width = static_cast<std::uint32_t>(side);
        spec.height = static_cast<std::uint32_t>(side);
        spec.seed = t + 1;
        const auto files = spokewright::fixtures::build_cooked_texture(spec);
        const std::string stem = "YRX/Content/GUI/Logos/Bench/T_Logo_" + std::to_string(t);
        if (!pak::add_pak_file(writer, stem + ".uasset", files.uasset) ||
            !pak::add_pak_file(writer, stem + ".uexp", files.uexp))
          std::abort();
        const auto png = dir / ("replacement-" + std::to_string(t) + ".png");
        const Bytes png_bytes = spokewright::fixtures::write_rgba_png(
            static_cast<std::uint32_t>(side), static_cast<std::uint32_t>(side), texture_pixels(t, side));
        write_file(png, png_bytes);
        input_bytes += png_bytes.size();
        // The asset is named by the same path as its entry in the PAK; the two must stay alike for
        // the replacement to find its texture.
        inputs.push_back({stem + ".uasset", png.string()});
      }
      if (!pak::finish_pak_archive(std::move(writer))) std::abort();
    }
    input_bytes += std::filesystem::file_size(pak_path);
    database = dir / "Career.mrd";
    Bytes db(4u << 20);
    // Filler of 4 MiB. 251 shares no factor with powers of two, and the second term changes every
    // 4096 bytes, so blocks don't simply repeat: byte 4096 is 80 ^ 1 = 81.
    for (std::size_t i = 0; i < db.size(); ++i) db[i] = static_cast<std::uint8_t>((i % 251) ^ (i >> 12));
    write_file(database, db);
    input_bytes += db.size();
    // Comes last, since the index is probed from the finished PAK on disk.
    spokewright::build_asset_index(index, (dir / "Velmora").string());
  }
  // Also removes the built package, which the benchmark writes into the same folder.
  ~Setup() { std::filesystem::remove_all(dir); }
};

// The uncompressed bytes of every entry of the package: what its deflate streams hold.
Bytes package_content(const std::filesystem::path& path) {
  const Bytes bytes = read_file(path);
  spokewright::MemoryZipSource source(bytes);
  auto zip = spokewright::ZipReader::open(source);
  if (!zip) std::abort();
  Bytes all;
  for (const auto& entry : zip->entries()) {
    auto data = zip->open_entry(entry);
    if (!data) std::abort();
    auto content = zip->read_entry(*data, 1u << 31);
    if (!content) std::abort();
    all.insert(all.end(), content->begin(), content->end());
  }
  return all;
}

void BM_BuildVisualModPackage(benchmark::State& state) {
  const std::size_t side = spokewright_bench::scaled(1024, 32);
  Setup setup(side);
  const auto destination = setup.dir / "Bench.spokewright-mod";
  const auto context = spokewright::system_safe_write_context();
  // Every call has the same inputs and destination, so builds after the first start with the
  // previous package already in place.
  const auto build = [&] {
    return spokewright::assemble_visual_mod(setup.index, "Bench", "yrx-2026", setup.database, destination, setup.inputs,
                                            context);
  };
  const double rss_before = spokewright_bench::peak_rss_mb();
  // An untimed build, needed before the loop because the baseline deflates the contents of the
  // package it leaves.
  if (auto first = build(); !first) {
    state.SkipWithError(first.error().c_str());
    return;
  }
  // Must be read before package_content: a peak never falls again, and loading the package would
  // be counted as the build's memory.
  const double rss_first = spokewright_bench::peak_rss_mb();
  Bytes content = package_content(destination);
  double baseline = 0, package = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    // Baseline and build take turns within each round, so a slow spell of the machine tends to
    // touch both sides of the ratio.
    benchmark::DoNotOptimize(raw_deflate(content));
    const auto t1 = Clock::now();
    auto built = build();
    if (!built) state.SkipWithError(built.error().c_str());
    const auto t2 = Clock::now();
    baseline += std::chrono::duration<double>(t1 - t0).count();
    package += std::chrono::duration<double>(t2 - t1).count();
    // Only the build counts as the reported time; the baseline shows up in the ratio alone.
    state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
  }
  // Both sums cover the same rounds, so they divide directly: 3 s of builds over 1.5 s of deflate
  // gives 2. A baseline of zero reports 0.
  state.counters["ratio_to_deflate6"] = baseline > 0 ? package / baseline : 0;
  // The size of what goes into the baseline's deflate, before compression.
  state.counters["deflated_MB"] = static_cast<double>(content.size()) / (1024.0 * 1024.0);
  state.counters["input_MB"] = static_cast<double>(setup.input_bytes) / (1024.0 * 1024.0);
  // Peak of the whole process: after the setup, after one build, and at the end (baseline buffers too).
  state.counters["peak_rss_MB_setup"] = rss_before;
  state.counters["peak_rss_MB_build"] = rss_first;
  state.counters["peak_rss_MB"] = spokewright_bench::peak_rss_mb();
}

}  // namespace

BENCHMARK(BM_BuildVisualModPackage)
    ->Apply([](auto* b) {
      // A fixed count of three rounds, rather than repeating until a minimum time has passed; the
      // untimed build comes on top.
      b->Iterations(3);
      spokewright_bench::configure(b);
    }) -> UseManualTime() -> Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
