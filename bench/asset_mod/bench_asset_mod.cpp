// Installing an asset mod of a 2048 × 2048 PF_B8G8R8A8 texture (its top mip in the .ubulk, every entry
// of the game PAK stored) against a baseline measured in the same run, in wall time since most of it is
// file work: libpng's own decode of the same replacement PNG plus a plain read and write copy of the
// finished patch PAK's bytes ("vs_baseline"; goal at most 2). The install reads the PNG, extracts the
// three files, writes, reads back and verifies the patch, and moves it into place; each round starts
// with no patch installed.
//
// The "zlib" run keeps the game PAK's entries Zlib-compressed, as a shipped PAK may: its install also
// inflates what the baseline never does, so its ratio is shown for comparison only. After each
// install its steps run once more one by one, for the split of its time.
//
// BM_InstallPastTheImage installs, beside the plain replacement, one whose stream goes on for 1 GiB of
// zeros after the image's rows, in about 1 MB more: it is refused one row past the image, so it costs
// what decoding the image does ("vs_plain" near 1); inflating the tail would add seconds.
//
// BM_InstallDamagedPaddedStream installs a 32 × 32 grey PNG whose stream is padded with empty stored
// blocks up to the image data's bound and cut into IDATs of one byte each (about 13 MB), intact and
// with its Adler-32 wrong. The damaged one is read a second time for zlib's word, through one window
// as the first read goes, so "damaged_vs_intact" stays near 2 at most.
//
// BM_LoadInShortChunks loads a 1024 × 1024 RGBA replacement (4.2 MB of stored blocks) whose image data
// are cut into IDATs of the argument's length, against libpng's own decode of the same file
// ("vs_libpng"). "read_vs_file" is what the load read from the file (the kernel's count of this
// process's reads) over the file's size: near 1 for chunks of 1000 bytes and longer, where a chunk
// header past a long chunk is read alone; shorter chunks are walked through windows and read twice.
#include <malloc.h>
#include <png.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <spokewright_test/deflate_bomb.hpp>
#include <spokewright_test/seed_corpus.hpp>

#include "assets/asset_index.hpp"
#include "assets/asset_mod.hpp"
#include "assets/patch_pak.hpp"
#include "assets/png.hpp"
#include "assets/replacement_png.hpp"
#include "assets/texture_preview.hpp"
#include "bench_support.hpp"
#include "fixtures/cooked_texture_fixtures.hpp"
#include "fixtures/png_fixtures.hpp"
#include "pak/pak.hpp"
#include "platform/file_system.hpp"
#include "saving/safe_write.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// A photo-like replacement: gradients with fine grain, opaque.
Bytes photo_rgba(std::uint32_t edge) {
  Bytes rgba(std::size_t{edge} * edge * 4);
  std::mt19937 rng(11);
  for (std::uint32_t y = 0; y < edge; ++y) {
    for (std::uint32_t x = 0; x < edge; ++x) {
      std::uint8_t* px = rgba.data() + (std::size_t{y} * edge + x) * 4;
      const unsigned grain = rng() % 9;
      px[0] = static_cast<std::uint8_t>(x * 200 / edge + grain);
      px[1] = static_cast<std::uint8_t>(y * 180 / edge + grain);
      px[2] = static_cast<std::uint8_t>((x + y) * 90 / edge + grain);
      px[3] = 255;
    }
  }
  return rgba;
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) std::abort();
  std::fclose(file);
}

Bytes read_file(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) std::abort();
  Bytes bytes;
  std::uint8_t buffer[1 << 16];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
    bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(file);
  return bytes;
}

// libpng's simplified reader, as a plain decode of the same file.
std::size_t libpng_decode(const std::filesystem::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) std::abort();
  image.format = PNG_FORMAT_RGBA;
  Bytes pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) std::abort();
  png_image_free(&image);
  return pixels.size();
}

// A Paks folder with one PF_B8G8R8A8 texture of EDGE × EDGE pixels, its mip in the .ubulk.
class Installation {
 public:
  Installation(std::uint32_t edge, bool zlib) {
    spokewright::fixtures::CookedTextureSpec spec;
    spec.pixel_format = "PF_B8G8R8A8";
    spec.width = spec.height = edge;
    spec.placement = spokewright::fixtures::TexturePlacement::kBulk;
    const auto files = spokewright::fixtures::build_cooked_texture(spec);
    const auto paks = dir_.path() / "Velmora" / "YRX" / "Content" / "Paks";
    std::filesystem::create_directories(paks);
    auto sink = pak::FileSink::create(paks / "pakchunk0-Windows.pak");
    if (!sink) std::abort();
    std::vector<pak::CompressionMethod> methods;
    if (zlib) methods.push_back(pak::CompressionMethod::Zlib);
    pak::PakArchiveWriter writer(pak::new_pak_archive(pak::PakVersion::V11, "../../../", 5), *sink, methods);
    const std::string stem = "YRX/Content/GUI/Single/CyclistPhoto/cyclist_big";
    for (const auto& [name, bytes] :
         {std::pair{stem + ".uasset", &files.uasset}, std::pair{stem + ".uexp", &files.uexp},
          std::pair{stem + ".ubulk", &*files.ubulk}})
      if (!pak::add_pak_file(writer, name, *bytes)) std::abort();
    if (!pak::finish_pak_archive(std::move(writer))) std::abort();
    if (spokewright::build_asset_index(index_, (dir_.path() / "Velmora").string()).readable_paks != 1) std::abort();
    id_ = "0|" + stem + ".uasset";
    png_ = dir_.path() / "replacement.png";
    auto png = spokewright::encode_png(edge, edge, photo_rgba(edge));
    if (!png) std::abort();
    write_file(png_, *png);
    copy_ = dir_.path() / "copy.pak";
  }

  const spokewright::UnrealAssetIndex& index() const { return index_; }
  const spokewright::IndexedAsset& asset() const { return index_.assets_by_key.begin()->second.front(); }
  const std::string& id() const { return id_; }
  const std::filesystem::path& png() const { return png_; }
  const std::filesystem::path& copy() const { return copy_; }
  std::filesystem::path file(const char* name) const { return dir_.path() / name; }

 private:
  spokewright_test::TempDir dir_;
  spokewright::UnrealAssetIndex index_;
  std::string id_;
  std::filesystem::path png_;
  std::filesystem::path copy_;
};

void BM_InstallAgainstBaseline(benchmark::State& state, bool zlib) {
  const Installation game(static_cast<std::uint32_t>(spokewright_bench::scaled(2048, 64)), zlib);
  const spokewright::SafeWriteContext context = spokewright::system_safe_write_context();
  double install = 0, decode = 0, copy = 0;
  double phases[5] = {};  // PNG, extract and patch the mip, write, verify, sync
  std::size_t patch_size = 0;
  for (auto _ : state) {
    double start = now();
    auto installed = spokewright::install_patch_mod(game.index(), game.id(), game.png(), context);
    if (!installed) {
      state.SkipWithError(installed.error().c_str());
      return;
    }
    install += now() - start;
    start = now();
    benchmark::DoNotOptimize(libpng_decode(game.png()));
    double split = now();
    decode += split - start;
    const Bytes patch = read_file(installed->path);
    write_file(game.copy(), patch);
    copy += now() - split;
    patch_size = patch.size();
    std::filesystem::remove(installed->path);

    // The same steps one by one, on the same files.
    start = now();
    auto image = spokewright::load_replacement_png(game.png());
    if (!image) std::abort();
    split = now();
    phases[0] += split - start;
    auto files = spokewright::extract_texture_files(game.index().paks, game.asset());
    if (!files) std::abort();
    auto texture = spokewright::find_cooked_texture(files->uexp, std::span<const std::uint8_t>(*files->ubulk));
    if (!texture || !spokewright::prepare_replacement_payload(files->uexp, std::span<std::uint8_t>(*files->ubulk),
                                                              *texture, image->rgba))
      std::abort();
    start = now();
    phases[1] += start - split;
    const auto temporary = game.copy().parent_path() / "phases.tmp";
    const spokewright::PatchPakFormat format{pak::PakVersion::V11, "../../../", 5};
    if (!spokewright::write_patch_pak(temporary, format, game.asset(),
                                      {files->uasset, files->uexp, std::span<const std::uint8_t>(*files->ubulk)}))
      std::abort();
    split = now();
    phases[2] += split - start;
    if (!spokewright::verify_patch_pak(temporary, game.asset(), image->rgba)) std::abort();
    start = now();
    phases[3] += start - split;
    spokewright::sync_file(temporary);
    phases[4] += now() - start;
    std::filesystem::remove(temporary);
  }
  const double ms = 1e3 / static_cast<double>(state.iterations());
  state.counters["install_ms"] = install * ms;
  state.counters["png_decode_ms"] = decode * ms;
  state.counters["copy_ms"] = copy * ms;
  state.counters["load_png_ms"] = phases[0] * ms;
  state.counters["extract_ms"] = phases[1] * ms;
  state.counters["write_ms"] = phases[2] * ms;
  state.counters["verify_ms"] = phases[3] * ms;
  state.counters["sync_ms"] = phases[4] * ms;
  state.counters["patch_MB"] = static_cast<double>(patch_size) / 1e6;
  state.counters["vs_baseline"] = install / (decode + copy);  // goal: at most 2 (stored entries)
}

// Each round installs GOOD and then tries BAD, which must be refused, adding each one's wall time;
// false (the benchmark skipped with the reason) when either answers otherwise.
bool time_install_and_refusal(benchmark::State& state, const Installation& game, const std::filesystem::path& good,
                              const std::filesystem::path& bad, const char* accepted, double& good_s, double& bad_s) {
  const spokewright::SafeWriteContext context = spokewright::system_safe_write_context();
  for (auto _ : state) {
    const double start = now();
    auto installed = spokewright::install_patch_mod(game.index(), game.id(), good, context);
    if (!installed) {
      state.SkipWithError(installed.error().c_str());
      return false;
    }
    const double split = now();
    good_s += split - start;
    std::filesystem::remove(installed->path);
    auto refused = spokewright::install_patch_mod(game.index(), game.id(), bad, context);
    bad_s += now() - split;
    if (refused) {
      state.SkipWithError(accepted);
      return false;
    }
  }
  return true;
}

void BM_InstallPastTheImage(benchmark::State& state) {
  const std::uint32_t edge = static_cast<std::uint32_t>(spokewright_bench::scaled(2048, 64));
  const Installation game(edge, false);
  const auto tail = game.file("tail.png");
  write_file(tail, spokewright::fixtures::rgba_png_of_stream(
                       edge, edge,
                       spokewright_test::zlib_dense_zero_run(
                           (std::uint64_t{1} << 30) / 258,
                           spokewright::fixtures::raw_rgba_rows(edge, edge, photo_rgba(edge)))));
  double plain = 0, past = 0;
  if (!time_install_and_refusal(state, game, game.png(), tail, "a stream that goes on past the image was installed",
                                plain, past))
    return;
  const double ms = 1e3 / static_cast<double>(state.iterations());
  state.counters["plain_ms"] = plain * ms;
  state.counters["past_image_ms"] = past * ms;
  state.counters["tail_file_MB"] = static_cast<double>(std::filesystem::file_size(tail)) / 1e6;
  state.counters["vs_plain"] = past / plain;
}

// RAW as a zlib stream of stored blocks, behind PADDING empty stored blocks.
Bytes padded_stored_stream(const Bytes& raw, std::size_t padding) {
  Bytes stream = spokewright::fixtures::zlib_stored(raw);
  Bytes empty;
  for (std::size_t i = 0; i < padding; ++i) empty.insert(empty.end(), {0x00, 0x00, 0x00, 0xFF, 0xFF});
  stream.insert(stream.begin() + 2, empty.begin(), empty.end());  // after the zlib header
  return stream;
}

void BM_InstallDamagedPaddedStream(benchmark::State& state) {
  constexpr std::uint32_t kEdge = 32;
  const Installation game(kEdge, false);
  Bytes raw;
  for (std::uint32_t y = 0; y < kEdge; ++y) {
    raw.push_back(0);
    for (std::uint32_t x = 0; x < kEdge; ++x) raw.push_back(static_cast<std::uint8_t>(x * 7 + y * 3));
  }
  // Just under the image data's bound for this image: twice the rows and 1 MiB.
  const std::size_t padding = spokewright_bench::scaled(((std::size_t{1} << 20) - 2 * 1024) / 5, 1000);
  Bytes stream = padded_stored_stream(raw, padding);
  std::vector<Bytes> idats;
  idats.reserve(stream.size());
  for (const std::uint8_t byte : stream) idats.push_back({byte});
  const auto intact = game.file("padded.png");
  write_file(intact, spokewright::fixtures::png_of_image_data(kEdge, kEdge, 8, 0, idats));
  idats.back()[0] ^= 0x01;
  const auto damaged = game.file("padded-damaged.png");
  write_file(damaged, spokewright::fixtures::png_of_image_data(kEdge, kEdge, 8, 0, idats));
  idats = {};
  double whole = 0, bad = 0;
  if (!time_install_and_refusal(state, game, intact, damaged, "a stream with a wrong checksum was installed", whole,
                                bad))
    return;
  const double ms = 1e3 / static_cast<double>(state.iterations());
  state.counters["intact_ms"] = whole * ms;
  state.counters["damaged_ms"] = bad * ms;
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(damaged)) / 1e6;
  state.counters["damaged_vs_intact"] = bad / whole;
}

// Bytes this process has read through read(2) and pread(2) so far.
std::uint64_t bytes_read_so_far() {
  std::FILE* io = std::fopen("/proc/self/io", "r");
  if (io == nullptr) std::abort();
  unsigned long long rchar = 0;
  if (std::fscanf(io, "rchar: %llu", &rchar) != 1) std::abort();
  std::fclose(io);
  return rchar;
}

void BM_LoadInShortChunks(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  const auto edge = static_cast<std::uint32_t>(spokewright_bench::scaled(1024, 64));
  const Bytes stream =
      spokewright::fixtures::zlib_stored(spokewright::fixtures::raw_rgba_rows(edge, edge, photo_rgba(edge)));
  std::vector<Bytes> idats;
  for (std::size_t at = 0; at < stream.size(); at += length)
    idats.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                       stream.begin() + static_cast<std::ptrdiff_t>(std::min(at + length, stream.size())));
  spokewright_test::TempDir dir;
  const auto path = dir.path() / "chunks.png";
  write_file(path, spokewright::fixtures::png_of_image_data(edge, edge, 8, 6, idats));
  idats = {};
  double ours = 0, theirs = 0;
  std::uint64_t read = 0;
  for (auto _ : state) {
    const std::uint64_t before = bytes_read_so_far();
    double start = now();
    auto image = spokewright::load_replacement_png(path);
    const double split = now();
    read += bytes_read_so_far() - before;
    if (!image) {
      state.SkipWithError(image.error().c_str());
      return;
    }
    ours += split - start;
    start = now();
    benchmark::DoNotOptimize(libpng_decode(path));
    theirs += now() - start;
  }
  const double rounds = static_cast<double>(state.iterations());
  state.counters["load_ms"] = ours * 1e3 / rounds;
  state.counters["libpng_ms"] = theirs * 1e3 / rounds;
  state.counters["vs_libpng"] = ours / theirs;
  state.counters["read_vs_file"] =
      static_cast<double>(read) / rounds / static_cast<double>(std::filesystem::file_size(path));
}

}  // namespace

int main(int argc, char** argv) {
  // Keep freed 16 MB buffers in the heap, so that rounds measure work rather than fresh page faults.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  for (const bool zlib : {false, true})
    spokewright_bench::configure(
        benchmark::RegisterBenchmark(zlib ? "BM_InstallAgainstBaseline/zlib" : "BM_InstallAgainstBaseline/stored",
                                     BM_InstallAgainstBaseline, zlib))
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  spokewright_bench::configure(benchmark::RegisterBenchmark("BM_InstallPastTheImage", BM_InstallPastTheImage))
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  spokewright_bench::configure(
      benchmark::RegisterBenchmark("BM_InstallDamagedPaddedStream", BM_InstallDamagedPaddedStream))
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  spokewright_bench::configure(benchmark::RegisterBenchmark("BM_LoadInShortChunks", BM_LoadInShortChunks))
      ->Arg(100)
      ->Arg(1000)
      ->Arg(4096)
      ->Arg(8192)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
