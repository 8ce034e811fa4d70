#include "assets/png_chunks.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/file_system.hpp"
#include "platform/positioned_read.hpp"
#include "text/saturating.hpp"

namespace spokewright {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kWindow = 8 * 1024;
constexpr std::uint32_t kLargestLength = 0x7FFFFFFF;  // libpng refuses more itself, before reserving

std::uint32_t big_endian(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

bool is_chunk_name(const std::uint8_t* p) {
  return std::all_of(p, p + 4, [](std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// The file through one window, so that a run of short chunks costs one read per window, not per
// chunk. A header that follows a chunk of kShortChunk bytes or more is read on its own: a window
// there would hold mostly chunk data, which the reader reads anyway, so chunks of a few KiB would
// have the file read twice. Below that, a read of its own for each header costs more than reading
// the short chunks between them again.
constexpr std::uint64_t kShortChunk = 1000;

class Headers {
 public:
  Headers(const PngReadAt& read_at, std::uint64_t size) : read_at_(read_at), size_(size), window_(kWindow) {}

  // The 8 bytes at OFFSET (the caller has checked that the file holds them).
  std::expected<const std::uint8_t*, std::string> at(std::uint64_t offset) {
    if (offset < start_ || offset + 8 > start_ + filled_) {
      // Decided by the chunk just passed, whose header was the last one asked for.
      const bool alone = offset >= previous_ + 12 + kShortChunk;
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(alone ? 8 : kWindow, size_ - offset));
      auto got = read_at_(offset, std::span<std::uint8_t>(window_.data(), want));
      if (!got) return std::unexpected(std::move(got.error()));
      // A file that shrank meanwhile: libpng finds its end itself.
      if (*got < 8) return std::unexpected(std::string());
      start_ = offset;
      filled_ = *got;
    }
    previous_ = offset;
    return window_.data() + (offset - start_);
  }

 private:
  const PngReadAt& read_at_;
  std::uint64_t size_;
  std::vector<std::uint8_t> window_;
  std::uint64_t start_ = 0;
  std::size_t filled_ = 0;
  std::uint64_t previous_ = 0;  // the last header asked for
};

PngChunkFault fault(std::string reason, bool in_image_data = false) { return {std::move(reason), in_image_data}; }

// The IHDR's fields a bound on the image data needs, or none when libpng will refuse the header.
struct ImageHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bit_depth = 0;
  int color_type = 0;
  bool interlaced = false;
};

std::optional<ImageHeader> read_image_header(const PngReadAt& read_at, std::uint64_t data_offset) {
  std::array<std::uint8_t, 13> data{};
  auto got = read_at(data_offset, data);
  if (!got || *got != data.size()) return std::nullopt;
  return ImageHeader{big_endian(data.data()), big_endian(data.data() + 4), data[8], data[9], data[12] == 1};
}

// Walks the run of IDAT chunks that starts at OFFSET: where it ends, or why it is refused.
std::expected<PngImageData, PngChunkFault> walk_image_data(Headers& headers, std::uint64_t offset, std::uint64_t size,
                                                           const std::optional<ImageHeader>& image) {
  const std::optional<std::uint64_t> largest =
      image
          ? largest_png_image_data(image->width, image->height, image->bit_depth, image->color_type, image->interlaced)
          : std::nullopt;
  // libpng refuses an image without a header it takes before any image data is read.
  if (!largest) return PngImageData{};
  const std::uint64_t start = offset;
  const auto ending_at = [&](std::uint64_t end) { return PngImageData{end, start, end <= size && size - end >= 8}; };
  std::uint64_t held = 0;
  while (offset <= size && size - offset >= 8) {
    auto header = headers.at(offset);
    if (!header) {
      if (header.error().empty()) return PngImageData{};
      return std::unexpected(fault(std::move(header.error()), true));
    }
    const std::uint32_t length = big_endian(*header);
    // A chunk libpng refuses to take ends the run like any other: the reader stops before it.
    if (std::memcmp(*header + 4, "IDAT", 4) != 0 || length > kLargestLength) break;
    // A chunk longer than the rest of the file: the reader runs out inside it and says so.
    if (length > size - offset - 8) return ending_at(offset + 12 + std::uint64_t{length});
    held += length;
    if (held > *largest)
      return std::unexpected(fault(fmt::format("the IDAT chunks hold {} bytes, more than the {} a {}\u00D7{} image's "
                                               "data can take",
                                               held, *largest, image->width, image->height),
                                   true));
    offset += 12 + std::uint64_t{length};  // past the file's end when its checksum is cut off
  }
  return ending_at(offset);
}

}  // namespace

std::optional<std::uint64_t> png_raw_image_size(std::uint32_t width, std::uint32_t height, int bit_depth,
                                                int color_type, bool interlaced) {
  int channels = 0;
  switch (color_type) {
    case 0:
      channels = 1;
      break;
    case 2:
      channels = 3;
      break;
    case 3:
      channels = 1;
      break;
    case 4:
      channels = 2;
      break;
    case 6:
      channels = 4;
      break;
    default:
      return std::nullopt;
  }
  if (bit_depth != 1 && bit_depth != 2 && bit_depth != 4 && bit_depth != 8 && bit_depth != 16) return std::nullopt;
  const std::uint64_t bits_per_pixel = std::uint64_t(channels) * bit_depth;
  // The bytes of H rows of W pixels, each behind its filter byte.
  const auto rows = [&](std::uint64_t w, std::uint64_t h) -> std::uint64_t {
    if (w == 0 || h == 0) return 0;
    return saturating_mul(h, 1 + (w * bits_per_pixel + 7) / 8);
  };
  std::uint64_t raw = 0;
  if (!interlaced) {
    raw = rows(width, height);
  } else {
    // Adam7: each pass's first column and row, and its steps across and down.
    constexpr std::array<std::array<std::uint32_t, 4>, 7> kPasses = {{
        {0, 0, 8, 8},
        {4, 0, 8, 8},
        {0, 4, 4, 8},
        {2, 0, 4, 4},
        {0, 2, 2, 4},
        {1, 0, 2, 2},
        {0, 1, 1, 2},
    }};
    for (const auto& [x0, y0, dx, dy] : kPasses) {
      const std::uint64_t w = width > x0 ? (std::uint64_t{width} - x0 + dx - 1) / dx : 0;
      const std::uint64_t h = height > y0 ? (std::uint64_t{height} - y0 + dy - 1) / dy : 0;
      raw = saturating_add(raw, rows(w, h));
    }
  }
  return raw;
}

std::optional<std::uint64_t> largest_png_image_data(std::uint32_t width, std::uint32_t height, int bit_depth,
                                                    int color_type, bool interlaced) {
  const auto raw = png_raw_image_size(width, height, bit_depth, color_type, interlaced);
  if (!raw) return std::nullopt;
  return saturating_add(saturating_mul(*raw, 2), std::uint64_t{1} << 20);
}

std::expected<PngImageData, PngChunkFault> check_png_chunk_lengths(const PngReadAt& read_at, std::uint64_t size,
                                                                   PngWalk walk) {
  if (size < 8) return PngImageData{};
  Headers headers(read_at, size);
  auto signature = headers.at(0);
  if (!signature) {
    if (signature.error().empty()) return PngImageData{};
    return std::unexpected(fault(std::move(signature.error())));
  }
  if (std::memcmp(*signature, kSignature.data(), kSignature.size()) != 0) return PngImageData{};
  std::uint64_t offset = 8;
  std::uint64_t before_image = 0;  // the data of the chunks after the header so far
  std::optional<ImageHeader> image;
  bool seen_header = false;
  while (offset <= size && size - offset >= 8) {
    auto header = headers.at(offset);
    if (!header) {
      if (header.error().empty()) return PngImageData{};
      return std::unexpected(fault(std::move(header.error())));
    }
    const std::uint32_t length = big_endian(*header);
    const std::uint8_t* name = *header + 4;
    if (!is_chunk_name(name) || length > kLargestLength) return PngImageData{};
    const std::string_view type(reinterpret_cast<const char*>(name), 4);
    if (type == "IDAT") {
      if (walk == PngWalk::kBeforeImageData) return PngImageData{};
      return walk_image_data(headers, offset, size, image);
    }
    const std::uint64_t left = size - offset - 8;
    // The header chunk is read into a fixed buffer, so a file cut short there costs nothing ahead.
    if (length > left && type == "IHDR") return PngImageData{};
    if (length > left)
      return std::unexpected(
          fault(fmt::format("the {} chunk claims {} bytes, but the file holds only {} more", type, length, left)));
    if (type == "IHDR") {
      // libpng takes only the first IHDR, and only at 13 bytes; it may follow chunks it passes over.
      if (!seen_header && length == 13) image = read_image_header(read_at, offset + 8);
      seen_header = true;
    } else {
      before_image += length;
    }
    if (before_image > kLargestChunksBeforeImage)
      return std::unexpected(
          fault(fmt::format("the {} chunk brings the chunks before the image data to {} bytes, more "
                            "than the {} they may hold",
                            type, before_image, kLargestChunksBeforeImage)));
    if (type == "IEND") return PngImageData{};
    offset += 12 + std::uint64_t{length};
  }
  return PngImageData{};
}

PngReadAt png_read_at(const UniqueFd& fd) {
  return [&fd](std::uint64_t offset, std::span<std::uint8_t> out) -> std::expected<std::size_t, std::string> {
    auto got = spokewright::read_at(fd, offset, out);
    if (!got) return std::unexpected(os_error_text(got.error()));
    return *got;
  };
}

PngReadAt png_read_at(std::span<const std::uint8_t> bytes) {
  return [bytes](std::uint64_t offset, std::span<std::uint8_t> out) -> std::expected<std::size_t, std::string> {
    if (offset >= bytes.size()) return 0;
    const std::size_t take = std::min<std::uint64_t>(out.size(), bytes.size() - offset);
    std::memcpy(out.data(), bytes.data() + offset, take);
    return take;
  };
}

std::expected<PngImageData, PngChunkFault> check_png_chunk_lengths(const UniqueFd& fd, PngWalk walk) {
  auto size = open_file_size(fd);
  if (!size) return std::unexpected(fault(os_error_text(size.error())));
  return check_png_chunk_lengths(png_read_at(fd), *size, walk);
}

std::expected<PngImageData, PngChunkFault> check_png_chunk_lengths(std::span<const std::uint8_t> bytes, PngWalk walk) {
  return check_png_chunk_lengths(png_read_at(bytes), bytes.size(), walk);
}

}  // namespace spokewright
