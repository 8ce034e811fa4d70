#pragma once
// A user's PNG as the new pixels of a game texture: read into 8-bit RGBA, then written over the top
// mip inside the texture's extracted .uexp or .ubulk bytes. Only the two uncompressed 4-byte colour
// formats can be written; only the top mip is replaced.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/cooked_texture.hpp"

namespace spokewright {

inline constexpr std::string_view kReplacementTooLarge = "Replacement PNG is too large";

// The decoded frame: WIDTH × HEIGHT pixels, rows top to bottom, bytes R, G, B, A per pixel.
struct ReplacementImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// The PNG file at PATH (links followed; a folder or FIFO refused), read through an 8 KiB buffer.
// Palette images, grey below 8 bits and transparency chunks are expanded, 16-bit samples cut to their
// high byte (0x80FF gives 0x80), interlaced images deinterlaced; no gamma is applied. An image of
// more than kMaxTexturePixels pixels is refused after its header, before any pixel memory is taken:
// no texture is that large. The image data are read up to their end and nothing after them is read;
// they load only when every row is in, their stream has ended with its Adler-32 matched, and every
// chunk of the run is whole with its CRC right. Bytes after the stream's end, in its last IDAT or in
// further ones, are passed over: libpng warns "Extra compression data in IDAT" of them, and that
// warning alone is let through, when no warning came before it and every row is in. Any other warning
// of libpng's on the image data refuses the file, with libpng's first warning as the cause. A stream
// that goes on past the image's last row is refused one row later, without inflating the rest.
// Errors: "Could not open replacement PNG {path}: {system error}", "Could not decode replacement PNG:
// {cause}" (signature, header, a chunk before the image data that claims more bytes than the file
// holds or brings those chunks past their bound: see png_chunks.hpp),
// kReplacementTooLarge, "Could not decode replacement PNG pixels: {cause}" (the decoder's word for what
// is wrong with the image data, zlib's for a fault of their stream, e.g. "IDAT: incorrect data check";
// "unexpected end of file" when the file ends first; "not enough image data" for a whole stream of
// fewer rows than the image; image data longer than the image can need), "Could not expand the
// replacement PNG palette".
std::expected<ReplacementImage, std::string> load_replacement_png(const std::filesystem::path& path);
// The same over PNG bytes in memory.
std::expected<ReplacementImage, std::string> decode_replacement_png(std::span<const std::uint8_t> png);

// Writes RGBA (the texture's width × height × 4 bytes) over the top mip of TEXTURE, converted to its
// pixel format (PF_B8G8R8A8 or PF_R8G8B8A8), inside UBULK when the texture's payload lives there and
// inside UEXP otherwise. Every check comes before the copy, so on an error both buffers are unchanged.
std::expected<void, std::string> prepare_replacement_payload(std::span<std::uint8_t> uexp,
                                                             std::optional<std::span<std::uint8_t>> ubulk,
                                                             const CookedTexture& texture,
                                                             std::span<const std::uint8_t> rgba);
std::expected<void, std::string> prepare_replacement_payload(std::span<std::uint8_t> uexp,
                                                             std::optional<std::span<std::uint8_t>> ubulk,
                                                             const CookedTextureView& texture,
                                                             std::span<const std::uint8_t> rgba);

}  // namespace spokewright
