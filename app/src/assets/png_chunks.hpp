#pragma once
// A look over a PNG's chunk headers before libpng reads it. libpng takes a chunk's length on trust:
// for a text chunk or a suggested palette it reserves and zeroes that many bytes (past its own limit
// it only warns) before it finds that the file ends, so 141 bytes that claim a 2 GiB chunk cost
// 2 GiB and seconds; and it keeps every text chunk it reads, so a file that really holds them (a
// sparse file of a few KB on disk) costs as much. The walk reads only the 8-byte headers, from the
// signature up to the first image data, and refuses a chunk that claims more bytes than the file
// still holds, or that brings the chunks before the image data past kLargestChunksBeforeImage bytes.
// A reader of the pixels also has the walk go through the image data: it learns where they end, so
// that nothing after them is read, and refuses image data far longer than any encoder writes for the
// image, which would otherwise be read through for their checksums. A header past a long chunk is
// read on its own, so the walk reads hardly anything the reader reads again.
// Everything else (the signature, chunk names, CRCs, chunk order) is left to libpng and its own
// messages.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "platform/unique_fd.hpp"

namespace spokewright {

// What the chunks between the header and the first image data may hold in all: far more than any
// text, profile or palette an image carries, far less than what reading them could cost.
inline constexpr std::uint64_t kLargestChunksBeforeImage = std::uint64_t{8} << 20;

// Reads up to OUT.size() bytes at OFFSET (fewer only at the end), or says why it could not.
using PngReadAt =
    std::function<std::expected<std::size_t, std::string>(std::uint64_t offset, std::span<std::uint8_t> out)>;
// Reads of an open file at its places (its position stays; the error is the system's text), or of bytes
// in memory. Each keeps a reference to what it reads.
PngReadAt png_read_at(const UniqueFd& fd);
PngReadAt png_read_at(std::span<const std::uint8_t> bytes);

enum class PngWalk {
  kBeforeImageData,   // the header's reader: up to the first image data chunk
  kThroughImageData,  // the pixels' reader: through the first run of image data chunks
};

// What a walk through the image data found.
struct PngImageData {
  // Just past the last chunk of the first run of IDAT chunks, where a reader of the pixels stops (past
  // the file's end when the file is cut short inside that run); none when the walk did not get there
  // and left the file to libpng, which then refuses it itself. The run ends at the first chunk that
  // is not IDAT, or is an IDAT that claims more than libpng takes.
  std::optional<std::uint64_t> end;
  std::uint64_t start = 0;    // the run's first header, when there is an end
  bool header_after = false;  // the file holds a whole chunk header at the end
};

// Why a walk refuses a file: REASON has no prefix; IN_IMAGE_DATA tells a refusal of the image data
// themselves (a fault of the pixels) from one of the chunks before them.
struct PngChunkFault {
  std::string reason;
  bool in_image_data = false;
};

// The bytes an image of this header inflates to: the filter byte and the samples of every row, summed
// over the passes of an interlaced image. Saturates rather than wraps; none for a colour type and bit
// depth that PNG does not have.
std::optional<std::uint64_t> png_raw_image_size(std::uint32_t width, std::uint32_t height, int bit_depth,
                                                int color_type, bool interlaced);

// What an encoder could at most write for an image of this header's raw size: twice that and 1 MiB.
std::optional<std::uint64_t> largest_png_image_data(std::uint32_t width, std::uint32_t height, int bit_depth,
                                                    int color_type, bool interlaced);

// The image data's end (through the image data only), or the refusal, e.g. "the tEXt
// chunk claims 2147483647 bytes, but the file holds only 104 more", "the tEXt chunk brings the
// chunks before the image data to 2147483647 bytes, more than the 8388608 they may hold" or "the
// IDAT chunks hold 2147483647 bytes, more than the 1056832 a 32×32 image's data can take". SIZE is
// the file's length; READ_AT reads it.
std::expected<PngImageData, PngChunkFault> check_png_chunk_lengths(const PngReadAt& read_at, std::uint64_t size,
                                                                   PngWalk walk = PngWalk::kBeforeImageData);

// The same over an open file, which is read at its places (its position stays), or over bytes in memory.
std::expected<PngImageData, PngChunkFault> check_png_chunk_lengths(const UniqueFd& fd,
                                                                   PngWalk walk = PngWalk::kBeforeImageData);
std::expected<PngImageData, PngChunkFault> check_png_chunk_lengths(std::span<const std::uint8_t> bytes,
                                                                   PngWalk walk = PngWalk::kBeforeImageData);

}  // namespace spokewright
