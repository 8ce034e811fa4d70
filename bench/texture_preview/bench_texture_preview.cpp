// Previews of large textures against baselines measured in the same run, in this thread's CPU time:
//  - encode_png of 2048 × 2048 RGBA images against zlib's deflate at level 6 of the same bytes
//    ("vs_deflate"; goal at most 1.5), and against deflate at level 6 of the PNG's own filtered rows
//    ("vs_filtered_deflate"; no goal: it parts the encoder's own cost from deflate's);
//  - the whole preview of a 2048 × 2048 PF_BC7 asset (its .ubulk in a writer-made, Zlib-compressed
//    PAK) against the sum of read_pak_file of its entries, decode_bc of its top mip and deflate at
//    level 6 of its RGBA ("vs_baseline"; goal at most 1.5), with the preview's time split into
//    extract, scan, decode, PNG and Base64.
//
// Each runs on two images: mode 6 BC7 blocks of gradients with a photo's fine grain (the hard case for
// the encoder: filtered grain costs deflate more than the raw bytes do), and flat artwork as on jerseys
// and logos (the artwork as BC7 blocks of one colour for the preview).
#include <malloc.h>
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <spokewright_test/seed_corpus.hpp>

#include "assets/asset_index.hpp"
#include "assets/bc_decode.hpp"
#include "assets/cooked_texture.hpp"
#include "assets/data_url.hpp"
#include "assets/png.hpp"
#include "assets/texture_decode.hpp"
#include "assets/texture_preview.hpp"
#include "bench_support.hpp"
#include "fixtures/cooked_texture_fixtures.hpp"
#include "pak/pak.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

double now() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// BITS at bit position AT of a 16-byte block, lowest bit first.
void put_bits(std::uint8_t* block, unsigned& at, std::uint32_t value, unsigned bits) {
  for (unsigned i = 0; i < bits; ++i, ++at)
    if (value >> i & 1) block[at / 8] = static_cast<std::uint8_t>(block[at / 8] | 1u << (at % 8));
}

// Mode 6 blocks: 7-bit RGBA endpoints and a p-bit each, one 4-bit index a pixel (3 for the first).
// The endpoints follow gradients across the image and lie a few steps apart; random indices between
// them give the fine grain of a photo.
Bytes photo_bc7(std::uint32_t edge) {
  const std::uint32_t blocks = edge / 4;
  Bytes out(std::size_t{blocks} * blocks * 16, 0);
  std::mt19937 rng(7);
  for (std::uint32_t by = 0; by < blocks; ++by) {
    for (std::uint32_t bx = 0; bx < blocks; ++bx) {
      std::uint8_t* block = out.data() + (std::size_t{by} * blocks + bx) * 16;
      unsigned at = 0;
      put_bits(block, at, 1u << 6, 7);
      const std::uint32_t r = bx * 120 / blocks, g = by * 120 / blocks, b = (bx + by) * 60 / blocks;
      const std::uint32_t ends[4][2] = {{r, r + 6}, {g, g + 4}, {b, b + 5}, {127, 127}};
      for (const auto& channel : ends) {
        put_bits(block, at, channel[0], 7);
        put_bits(block, at, channel[1], 7);
      }
      put_bits(block, at, 1, 1);
      put_bits(block, at, 1, 1);
      for (unsigned pixel = 0; pixel < 16; ++pixel)
        put_bits(block, at, rng() % (pixel == 0 ? 8 : 16), pixel == 0 ? 3 : 4);
    }
  }
  return out;
}

// Flat colours as on a jersey or a logo: stripes and a round badge on a transparent ground.
Bytes artwork_rgba(std::uint32_t edge) {
  Bytes out(std::size_t{edge} * edge * 4);
  const std::int64_t centre = edge / 2, radius = edge * 7 / 16;
  for (std::uint32_t y = 0; y < edge; ++y) {
    for (std::uint32_t x = 0; x < edge; ++x) {
      std::uint8_t* px = out.data() + (std::size_t{y} * edge + x) * 4;
      const std::int64_t dx = x - centre, dy = y - centre;
      const bool badge = dx * dx + dy * dy < radius * radius;
      const unsigned stripe = (x + y / 2) / (edge / 8 + 1) % 3;
      px[0] = static_cast<std::uint8_t>(badge ? 30 + 100 * stripe : 0);
      px[1] = static_cast<std::uint8_t>(badge ? 200 - 60 * stripe : 0);
      px[2] = static_cast<std::uint8_t>(badge ? 90 : 0);
      px[3] = badge ? 255 : 0;
    }
  }
  return out;
}

// The artwork as mode 6 blocks of one colour each (both endpoints alike, every index 0).
Bytes artwork_bc7(std::uint32_t edge) {
  const Bytes rgba = artwork_rgba(edge);
  const std::uint32_t blocks = edge / 4;
  Bytes out(std::size_t{blocks} * blocks * 16, 0);
  for (std::uint32_t by = 0; by < blocks; ++by) {
    for (std::uint32_t bx = 0; bx < blocks; ++bx) {
      std::uint8_t* block = out.data() + (std::size_t{by} * blocks + bx) * 16;
      const std::uint8_t* px = rgba.data() + ((std::size_t{by} * 4 + 1) * edge + bx * 4 + 1) * 4;
      unsigned at = 0;
      put_bits(block, at, 1u << 6, 7);
      for (unsigned c = 0; c < 4; ++c) {
        put_bits(block, at, px[c] >> 1, 7);
        put_bits(block, at, px[c] >> 1, 7);
      }
      put_bits(block, at, 1, 1);
      put_bits(block, at, 1, 1);
    }
  }
  return out;
}

// Deflate at level 6 into a new buffer, as encode_png answers a new one.
Bytes deflate6(const Bytes& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes out(size);
  if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 6) != Z_OK) std::abort();
  out.resize(size);
  return out;
}

Bytes rgba_of(const Bytes& bc7, std::uint32_t edge) {
  spokewright::CookedTexture texture;
  texture.pixel_format = "PF_BC7";
  texture.width = texture.height = edge;
  texture.payload = bc7;
  auto rgba = spokewright::decode_to_rgba(texture);
  if (!rgba) std::abort();
  return std::move(*rgba);
}

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The filtered rows inside PNG (its IDAT data inflated): the bytes encode_png has to deflate.
Bytes filtered_rows(const Bytes& png, std::size_t expected) {
  Bytes idat;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = be32(png.data() + at);
    if (at + 12 + std::size_t{length} > png.size()) std::abort();
    if (std::equal(png.begin() + at + 4, png.begin() + at + 8, "IDAT"))
      idat.insert(idat.end(), png.begin() + at + 8, png.begin() + at + 8 + length);
    at += 12 + std::size_t{length};
  }
  Bytes rows(expected);
  uLongf size = static_cast<uLongf>(rows.size());
  if (uncompress(rows.data(), &size, idat.data(), static_cast<uLong>(idat.size())) != Z_OK || size != expected)
    std::abort();
  return rows;
}

void BM_EncodePngAgainstDeflate(benchmark::State& state, bool photo) {
  const auto edge = static_cast<std::uint32_t>(spokewright_bench::scaled(2048, 64));
  const Bytes rgba = photo ? rgba_of(photo_bc7(edge), edge) : artwork_rgba(edge);
  // A reference, not a goal: deflate at level 6 of the PNG's own filtered rows in one call. What the
  // encoder spends above it is its own; what it costs above the raw bytes' deflate is the price of the
  // filters, which the format fixes.
  const auto sample = spokewright::encode_png(edge, edge, rgba);
  if (!sample) {
    state.SkipWithError(sample.error().c_str());
    return;
  }
  const Bytes filtered = filtered_rows(*sample, (std::size_t{edge} * 4 + 1) * edge);
  double png_seconds = 0, deflate_seconds = 0, filtered_seconds = 0;
  std::size_t png_size = 0, deflate_size = 0;
  for (auto _ : state) {
    double start = now();
    auto png = spokewright::encode_png(edge, edge, rgba);
    if (!png) {
      state.SkipWithError(png.error().c_str());
      return;
    }
    png_size = png->size();
    png_seconds += now() - start;
    start = now();
    const Bytes deflated = deflate6(rgba);
    deflate_size = deflated.size();
    benchmark::DoNotOptimize(deflated.data());
    deflate_seconds += now() - start;
    start = now();
    benchmark::DoNotOptimize(deflate6(filtered).data());
    filtered_seconds += now() - start;
  }
  const double rounds = static_cast<double>(state.iterations());
  state.counters["png_ms"] = png_seconds * 1e3 / rounds;
  state.counters["deflate_ms"] = deflate_seconds * 1e3 / rounds;
  state.counters["vs_deflate"] = png_seconds / deflate_seconds;  // goal: at most 1.5
  state.counters["filtered_deflate_ms"] = filtered_seconds * 1e3 / rounds;
  state.counters["vs_filtered_deflate"] = png_seconds / filtered_seconds;
  state.counters["png_MB"] = static_cast<double>(png_size) / 1e6;
  state.counters["deflate_MB"] = static_cast<double>(deflate_size) / 1e6;
}

// A Paks folder with one PF_BC7 texture of EDGE × EDGE pixels, its mip in the .ubulk.
class BigTexturePak {
 public:
  BigTexturePak(std::uint32_t edge, bool photo) : edge_(edge) {
    spokewright::fixtures::CookedTextureSpec spec;
    spec.pixel_format = "PF_BC7";
    spec.width = spec.height = edge;
    spec.placement = spokewright::fixtures::TexturePlacement::kBulk;
    spec.payload = photo ? photo_bc7(edge) : artwork_bc7(edge);
    const auto files = spokewright::fixtures::build_cooked_texture(spec);
    payload_ = files.payload;
    const auto path = dir_ / "Paks" / "pakchunk0-Windows.pak";
    std::filesystem::create_directories(path.parent_path());
    auto sink = pak::FileSink::create(path);
    if (!sink) std::abort();
    const std::vector<pak::CompressionMethod> zlib = {pak::CompressionMethod::Zlib};
    pak::PakArchiveWriter writer(pak::new_pak_archive(pak::PakVersion::V11, "../../../", 5), *sink, zlib);
    const std::string stem = "YRX/Content/GUI/Single/CyclistPhoto/cyclist_big";
    for (const auto& [name, bytes] :
         {std::pair{stem + ".uasset", &files.uasset}, std::pair{stem + ".uexp", &files.uexp},
          std::pair{stem + ".ubulk", &*files.ubulk}}) {
      if (!pak::add_pak_file(writer, name, *bytes, zlib)) std::abort();
      entries_.push_back(name);
    }
    if (!pak::finish_pak_archive(std::move(writer))) std::abort();
    id_ = "0|" + stem + ".uasset";
    pak_ = path;
    if (spokewright::build_asset_index(index_, (dir_ / "Paks").string()).readable_paks != 1) std::abort();
  }

  const spokewright::UnrealAssetIndex& index() const { return index_; }
  const spokewright::IndexedAsset& asset() const { return index_.assets_by_key.begin()->second.front(); }
  const std::string& id() const { return id_; }
  const Bytes& payload() const { return payload_; }
  std::uint32_t edge() const { return edge_; }

  // Baseline: open the PAK and read its three entries.
  std::size_t read_entries() const {
    auto stream = pak::FileStream::open(pak_);
    if (!stream) std::abort();
    std::size_t total = 0;
    for (const auto& entry : entries_) {
      auto bytes = pak::read_pak_file(index_.paks[0].archive, *stream, entry);
      if (!bytes) std::abort();
      total += bytes->size();
    }
    return total;
  }

 private:
  spokewright_test::TempDir dir_;
  std::uint32_t edge_;
  std::filesystem::path pak_;
  std::vector<std::string> entries_;
  std::string id_;
  Bytes payload_;
  spokewright::UnrealAssetIndex index_;
};

void BM_PreviewAgainstBaselines(benchmark::State& state, bool photo) {
  const BigTexturePak pak(static_cast<std::uint32_t>(spokewright_bench::scaled(2048, 64)), photo);
  const std::uint32_t edge = pak.edge();
  const Bytes rgba = rgba_of(pak.payload(), edge);
  double whole = 0, extract = 0, scan = 0, decode = 0, png = 0, base64 = 0;
  double read_base = 0, decode_base = 0, deflate_base = 0;
  for (auto _ : state) {
    // The preview as the command makes it.
    double start = now();
    auto preview = spokewright::render_asset_preview(pak.index(), pak.id());
    if (!preview) {
      state.SkipWithError(preview.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(preview->data_url.data());
    whole += now() - start;

    // The same steps one by one.
    start = now();
    auto files = spokewright::extract_texture_files(pak.index().paks, pak.asset());
    if (!files) std::abort();
    double split = now();
    extract += split - start;
    auto texture = spokewright::find_cooked_texture(files->uexp, std::span<const std::uint8_t>(*files->ubulk));
    if (!texture) std::abort();
    start = now();
    scan += start - split;
    auto pixels = spokewright::decode_to_rgba(*texture);
    if (!pixels) std::abort();
    split = now();
    decode += split - start;
    auto encoded = spokewright::encode_png(edge, edge, *pixels);
    if (!encoded) std::abort();
    start = now();
    png += start - split;
    auto url = spokewright::data_url("image/png", *encoded);
    benchmark::DoNotOptimize(url.data());
    base64 += now() - start;

    // The baselines on the same data.
    start = now();
    benchmark::DoNotOptimize(pak.read_entries());
    split = now();
    read_base += split - start;
    auto blocks = spokewright::decode_bc(spokewright::BcKind::kBc7, edge, edge, pak.payload());
    benchmark::DoNotOptimize(blocks->data());
    start = now();
    decode_base += start - split;
    benchmark::DoNotOptimize(deflate6(rgba).data());
    deflate_base += now() - start;
  }
  const double ms = 1e3 / static_cast<double>(state.iterations());
  state.counters["preview_ms"] = whole * ms;
  state.counters["extract_ms"] = extract * ms;
  state.counters["scan_ms"] = scan * ms;
  state.counters["decode_ms"] = decode * ms;
  state.counters["png_ms"] = png * ms;
  state.counters["base64_ms"] = base64 * ms;
  state.counters["read_base_ms"] = read_base * ms;
  state.counters["decode_base_ms"] = decode_base * ms;
  state.counters["deflate_base_ms"] = deflate_base * ms;
  state.counters["vs_baseline"] = whole / (read_base + decode_base + deflate_base);  // goal: at most 1.5
}

}  // namespace

int main(int argc, char** argv) {
  // Keep freed 16 MB buffers in the heap, so that rounds measure work rather than fresh page faults.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  for (const bool photo : {true, false})
    spokewright_bench::configure(
        benchmark::RegisterBenchmark(photo ? "BM_EncodePngAgainstDeflate/photo" : "BM_EncodePngAgainstDeflate/artwork",
                                     BM_EncodePngAgainstDeflate, photo))
        ->Unit(benchmark::kMillisecond);
  for (const bool photo : {true, false})
    spokewright_bench::configure(
        benchmark::RegisterBenchmark(photo ? "BM_PreviewAgainstBaselines/photo" : "BM_PreviewAgainstBaselines/artwork",
                                     BM_PreviewAgainstBaselines, photo))
        ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
