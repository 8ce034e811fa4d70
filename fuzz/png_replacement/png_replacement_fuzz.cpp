// Reads the input as a replacement PNG, and reads its size from its header as an override's is read.
// An image that loads must be within the texture cap and hold exactly width × height RGBA pixels;
// anything else must be a refusal with a message. A header size is inside libpng's default limit of a
// million a side, is the first chunk's when that is the IHDR (width and height big-endian at bytes 16
// and 20; libpng passes over unknown chunks before it), and is the size of an image that loads.
//
// libpng is not instrumented, so the fuzzer cannot see its chunk loop; the project's own walk over
// the chunk headers is, and runs first. A chunk it refuses must fail both readers with its reason in
// their own words. Past the walk, reading a header may reserve no more than the input could fill plus
// libpng's own cap on a decompressed text chunk: a single larger allocation aborts (the fault of a
// chunk length taken on trust). Image data may go on past the image (a seed's stream holds megabytes
// after its last row): the pixels' reader refuses them one row past the last, within the fuzzer's
// time limit.
#include <sanitizer/allocator_interface.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "assets/cooked_texture.hpp"
#include "assets/png_chunks.hpp"
#include "assets/png_size.hpp"
#include "assets/replacement_png.hpp"

namespace {

// libpng's default cap on a decompressed text or profile chunk, with room for its own structures.
constexpr std::size_t kHeaderReadSlack = std::size_t{16} << 20;

std::atomic<std::size_t> allocation_limit{0};  // 0: no limit

void on_malloc(const volatile void*, std::size_t size) {
  const std::size_t limit = allocation_limit.load(std::memory_order_relaxed);
  if (limit != 0 && size > limit) {
    static const char kMessage[] = "png_replacement: an allocation larger than the input can justify\n";
    (void)!::write(2, kMessage, sizeof kMessage - 1);
    std::abort();
  }
}

std::uint32_t big_endian(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __sanitizer_install_malloc_and_free_hooks(&on_malloc, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto chunks = spokewright::check_png_chunk_lengths(bytes);
  if (!chunks) {
    const std::string& reason = chunks.error().reason;
    if (reason.empty() || chunks.error().in_image_data) std::abort();
    const auto header = spokewright::read_png_size(bytes);
    const auto image = spokewright::decode_replacement_png(bytes);
    if (header || header.error() != "Could not read PNG metadata: " + reason) std::abort();
    if (image || image.error() != "Could not decode replacement PNG: " + reason) std::abort();
    return 0;
  }

  // The pixels' reader also walks the image data: what it refuses there fails the pixels' reader
  // alone, as a fault of the pixels, while the header's reader still reads the header.
  const auto image_data = spokewright::check_png_chunk_lengths(bytes, spokewright::PngWalk::kThroughImageData);
  if (!image_data) {
    if (image_data.error().reason.empty() || !image_data.error().in_image_data) std::abort();
    const auto image = spokewright::decode_replacement_png(bytes);
    if (image || image.error() != "Could not decode replacement PNG pixels: " + image_data.error().reason) std::abort();
  }

  allocation_limit.store(size + kHeaderReadSlack, std::memory_order_relaxed);
  const auto header = spokewright::read_png_size(bytes);
  allocation_limit.store(0, std::memory_order_relaxed);
  if (header) {
    if (size < 24) std::abort();
    const bool first_is_header = data[12] == 'I' && data[13] == 'H' && data[14] == 'D' && data[15] == 'R';
    if (first_is_header && (header->width != big_endian(data + 16) || header->height != big_endian(data + 20)))
      std::abort();
    if (header->width == 0 || header->height == 0 || header->width > 1000000 || header->height > 1000000) std::abort();
  } else if (!std::string_view(header.error()).starts_with("Could not read PNG metadata: ")) {
    std::abort();
  }

  if (!image_data) return 0;
  const auto image = spokewright::decode_replacement_png(bytes);
  if (!image) {
    if (image.error().empty()) std::abort();
    return 0;
  }
  const std::uint64_t pixels = std::uint64_t{image->width} * image->height;
  if (image->width == 0 || image->height == 0 || pixels > spokewright::kMaxTexturePixels) std::abort();
  if (image->rgba.size() != pixels * 4) std::abort();
  if (!header || header->width != image->width || header->height != image->height) std::abort();
  return 0;
}
