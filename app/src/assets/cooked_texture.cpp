/*
 * Scans raw asset bytes for a pixel-format name and accepts the first hit whose neighbouring
 * fields describe a top mip that really fits in the bytes at hand. locate_cooked_texture walks the
 * hits and hands each to try_candidate, which checks the name, dimensions and sizes in turn, then
 * picks one of three payload places. Its result only borrows the input bytes; find_cooked_texture
 * runs the same search and copies the payload out. No state is kept between calls.
 */
#include "assets/cooked_texture.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace spokewright {
namespace {

// An edge of 1 makes each pixel its own block, so uncompressed formats go through the same size
// formula with bytes per pixel as the block size.
constexpr std::array<PixelFormat, 9> kPixelFormats = {{{"PF_DXT1", 4, 8},
                                                       {"PF_DXT3", 4, 16},
                                                       {"PF_DXT5", 4, 16},
                                                       {"PF_BC4", 4, 8},
                                                       {"PF_BC5", 4, 16},
                                                       {"PF_BC7", 4, 16},
                                                       {"PF_G8", 1, 1},
                                                       {"PF_B8G8R8A8", 1, 4},
                                                       {"PF_R8G8B8A8", 1, 4}}};

// No known name is longer than "PF_B8G8R8A8", so its NUL lies within this many bytes of its start; a
// longer search could only find names that are rejected anyway.
constexpr std::size_t kNameWindow = 12;

constexpr std::uint32_t kInlineFlag = 0x40;

// Offsets from E, the byte after the name's NUL.
constexpr std::size_t kMipCountAt = 4;
constexpr std::size_t kBulkFlagsAt = 8;
// Overlaps the stored-size and offset fields below: in this layout those bytes already belong to
// the mip.
constexpr std::size_t kFallbackPayloadAt = 12;
constexpr std::size_t kStoredSizeAt = 16;
constexpr std::size_t kBulkOffsetAt = 20;
// Also the length of the fixed fields, as the 8-byte offset at 20 ends here; try_candidate uses it
// as the minimum byte count after the NUL.
constexpr std::size_t kInlinePayloadAt = 28;

// Builds the value from the highest byte down, so neither host byte order nor alignment matters:
// bytes 34 12 with WIDTH 2 give 0x12, then 0x1234. WIDTH may be at most 8.
std::uint64_t load_le(const std::uint8_t* p, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | p[i];
  return value;
}
std::int32_t load_i32(const std::uint8_t* p) { return static_cast<std::int32_t>(load_le(p, 4)); }
std::uint32_t load_u32(const std::uint8_t* p) { return static_cast<std::uint32_t>(load_le(p, 4)); }
std::int64_t load_i64(const std::uint8_t* p) { return static_cast<std::int64_t>(load_le(p, 8)); }

// Whether LENGTH bytes from START lie within SIZE bytes; never overflows.
bool fits(std::uint64_t start, std::uint64_t length, std::uint64_t size) {
  // The first test keeps size - start from wrapping below zero; start + length, which could wrap,
  // is never formed.
  return start <= size && length <= size - start;
}

// The caller must have checked OFFSET and MIP_SIZE with fits, since subspan does no checking of
// its own. The name stays valid after FORMAT is gone because it views a string literal.
CookedTextureView accept(const PixelFormat& format, std::uint32_t width, std::uint32_t height, bool in_bulk,
                         std::span<const std::uint8_t> holder, std::uint64_t offset, std::uint64_t mip_size) {
  CookedTextureView texture;
  texture.payload_in_bulk = in_bulk;
  texture.payload_offset = offset;
  texture.pixel_format = format.name;
  texture.payload = holder.subspan(offset, mip_size);
  texture.width = width;
  texture.height = height;
  return texture;
}

// The texture described around the candidate name at P, if its fields hold up.
std::optional<CookedTextureView> try_candidate(std::span<const std::uint8_t> uexp,
                                               std::optional<std::span<const std::uint8_t>> ubulk, std::size_t p) {
  const std::uint8_t* data = uexp.data();
  const std::size_t n = uexp.size();
  if (p < 16) return std::nullopt;
  const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data + p, 0, std::min(kNameWindow, n - p)));
  if (nul == nullptr) return std::nullopt;
  const std::size_t q = static_cast<std::size_t>(nul - data);
  const auto format = find_pixel_format({reinterpret_cast<const char*>(data + p), q - p});
  if (!format) return std::nullopt;

  const std::int32_t width = load_i32(data + p - 16);
  const std::int32_t height = load_i32(data + p - 12);
  if (width <= 0 || height <= 0) return std::nullopt;
  const std::size_t e = q + 1;
  // Demanded for every layout, even the one whose mip starts at E + 12, so the field loads below
  // need no checks of their own.
  if (!fits(e, kInlinePayloadAt, n)) return std::nullopt;
  // Both sides are known to be positive here; a negative one would turn into a huge number in the
  // cast.
  if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxTexturePixels) return std::nullopt;
  if (load_i32(data + e + kMipCountAt) <= 0) return std::nullopt;
  const std::uint32_t flags = load_u32(data + e + kBulkFlagsAt);
  const std::int32_t stored_size = load_i32(data + e + kStoredSizeAt);
  const std::int64_t bulk_offset = load_i64(data + e + kBulkOffsetAt);

  const auto w = static_cast<std::uint32_t>(width);
  const auto h = static_cast<std::uint32_t>(height);
  const std::uint64_t mip_size = texture_mip_size(*format, w, h);
  // A stored size above the computed one is accepted, but only mip_size bytes are taken. An 8×8
  // PF_DXT1 mip needs 2 · 2 · 8 = 32 bytes.
  if (stored_size > 0 && bulk_offset >= 0 && static_cast<std::uint64_t>(stored_size) >= mip_size) {
    if (flags & kInlineFlag) {
      if (!fits(e + kInlinePayloadAt, mip_size, n)) return std::nullopt;  // no fallback for inline data
      return accept(*format, w, h, false, uexp, e + kInlinePayloadAt, mip_size);
    }
    const auto offset = static_cast<std::uint64_t>(bulk_offset);
    // A missing or too short .ubulk does not reject the candidate yet; with flags 0 the fallback
    // below still gets its turn.
    if (ubulk && fits(offset, mip_size, ubulk->size())) return accept(*format, w, h, true, *ubulk, offset, mip_size);
  }
  if (flags == 0 && fits(e + kFallbackPayloadAt, mip_size, n))
    return accept(*format, w, h, false, uexp, e + kFallbackPayloadAt, mip_size);
  return std::nullopt;
}

}  // namespace

std::optional<PixelFormat> find_pixel_format(std::string_view name) {
  for (const PixelFormat& format : kPixelFormats)
    if (format.name == name) return format;
  return std::nullopt;
}

std::uint64_t texture_mip_size(const PixelFormat& format, std::uint32_t width, std::uint32_t height) {
  const auto blocks = [&](std::uint32_t pixels) {
    // Widened to 64 bits before the rounding term is added, so it cannot wrap. With edge 4, 5
    // pixels give 8 / 4 = 2 blocks, and 0 pixels still count as 1.
    return std::max<std::uint64_t>(1, (std::uint64_t{pixels} + format.block_edge - 1) / format.block_edge);
  };
  return blocks(width) * blocks(height) * format.block_bytes;
}

// The name and payload point into TEXTURE's own string and vector, so the view is valid only while
// TEXTURE lives and those two stay unchanged.
CookedTextureView view_of(const CookedTexture& texture) {
  CookedTextureView view;
  view.payload_in_bulk = texture.payload_in_bulk;
  view.payload_offset = texture.payload_offset;
  view.pixel_format = texture.pixel_format;
  view.payload = texture.payload;
  view.width = texture.width;
  view.height = texture.height;
  return view;
}

std::expected<CookedTextureView, std::string> locate_cooked_texture(
    std::span<const std::uint8_t> uexp, std::optional<std::span<const std::uint8_t>> ubulk) {
  const std::string_view text(reinterpret_cast<const char*>(uexp.data()), uexp.size());
  // A rejected hit only moves the search on by one byte, so a format name that appears elsewhere
  // in the file does not hide a later one with valid fields.
  for (std::size_t p = text.find("PF_"); p != std::string_view::npos; p = text.find("PF_", p + 1))
    if (auto texture = try_candidate(uexp, ubulk, p)) return *texture;
  return std::unexpected(std::string(kTextureLayoutUnrecognized));
}

std::expected<CookedTexture, std::string> find_cooked_texture(std::span<const std::uint8_t> uexp,
                                                              std::optional<std::span<const std::uint8_t>> ubulk) {
  auto view = locate_cooked_texture(uexp, ubulk);
  if (!view) return std::unexpected(std::move(view.error()));
  CookedTexture texture;
  texture.payload_in_bulk = view->payload_in_bulk;
  texture.payload_offset = view->payload_offset;
  texture.pixel_format = std::string(view->pixel_format);
  texture.payload.assign(view->payload.begin(), view->payload.end());
  texture.width = view->width;
  texture.height = view->height;
  return texture;
}

}  // namespace spokewright
