#include "assets/png_chunks.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/file_system.hpp"
#include "platform/positioned_read.hpp"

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

// The file through one window, so that a run of small chunks costs one read per window, not per chunk.
class Headers {
 public:
  Headers(const PngReadAt& read_at, std::uint64_t size) : read_at_(read_at), size_(size), window_(kWindow) {}

  // The 8 bytes at OFFSET (the caller has checked that the file holds them).
  std::expected<const std::uint8_t*, std::string> at(std::uint64_t offset) {
    if (offset < start_ || offset + 8 > start_ + filled_) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, size_ - offset));
      auto got = read_at_(offset, std::span<std::uint8_t>(window_.data(), want));
      if (!got) return std::unexpected(std::move(got.error()));
      // A file that shrank meanwhile: libpng finds its end itself.
      if (*got < 8) return std::unexpected(std::string());
      start_ = offset;
      filled_ = *got;
    }
    return window_.data() + (offset - start_);
  }

 private:
  const PngReadAt& read_at_;
  std::uint64_t size_;
  std::vector<std::uint8_t> window_;
  std::uint64_t start_ = 0;
  std::size_t filled_ = 0;
};

}  // namespace

std::expected<void, std::string> check_png_chunk_lengths(const PngReadAt& read_at, std::uint64_t size) {
  if (size < 8) return {};
  Headers headers(read_at, size);
  auto signature = headers.at(0);
  if (!signature) {
    if (signature.error().empty()) return {};
    return std::unexpected(std::move(signature.error()));
  }
  if (std::memcmp(*signature, kSignature.data(), kSignature.size()) != 0) return {};
  std::uint64_t offset = 8;
  std::uint64_t before_image = 0;  // the data of the chunks after the header so far
  while (size - offset >= 8) {
    auto header = headers.at(offset);
    if (!header) {
      if (header.error().empty()) return {};
      return std::unexpected(std::move(header.error()));
    }
    const std::uint32_t length = big_endian(*header);
    const std::uint8_t* name = *header + 4;
    if (!is_chunk_name(name) || length > kLargestLength) return {};
    const std::string_view type(reinterpret_cast<const char*>(name), 4);
    if (type == "IDAT") return {};
    const std::uint64_t left = size - offset - 8;
    // The header chunk is read into a fixed buffer, so a file cut short there costs nothing ahead.
    if (length > left && type == "IHDR") return {};
    if (length > left)
      return std::unexpected(
          fmt::format("the {} chunk claims {} bytes, but the file holds only {} more", type, length, left));
    if (type != "IHDR") before_image += length;
    if (before_image > kLargestChunksBeforeImage)
      return std::unexpected(
          fmt::format("the {} chunk brings the chunks before the image data to {} bytes, more "
                      "than the {} they may hold",
                      type, before_image, kLargestChunksBeforeImage));
    if (type == "IEND") return {};
    offset += 12 + std::uint64_t{length};
  }
  return {};
}

std::expected<void, std::string> check_png_chunk_lengths(const UniqueFd& fd) {
  auto size = open_file_size(fd);
  if (!size) return std::unexpected(os_error_text(size.error()));
  const PngReadAt read_at = [&fd](std::uint64_t offset,
                                  std::span<std::uint8_t> out) -> std::expected<std::size_t, std::string> {
    auto got = spokewright::read_at(fd, offset, out);
    if (!got) return std::unexpected(os_error_text(got.error()));
    return *got;
  };
  return check_png_chunk_lengths(read_at, *size);
}

std::expected<void, std::string> check_png_chunk_lengths(std::span<const std::uint8_t> bytes) {
  const PngReadAt read_at = [bytes](std::uint64_t offset,
                                    std::span<std::uint8_t> out) -> std::expected<std::size_t, std::string> {
    if (offset >= bytes.size()) return 0;
    const std::size_t take = std::min<std::uint64_t>(out.size(), bytes.size() - offset);
    std::memcpy(out.data(), bytes.data() + offset, take);
    return take;
  };
  return check_png_chunk_lengths(read_at, bytes.size());
}

}  // namespace spokewright
