#pragma once
// A look over a PNG's chunk headers before libpng reads it. libpng takes a chunk's length on trust:
// for a text chunk or a suggested palette it reserves and zeroes that many bytes (past its own limit
// it only warns) before it finds that the file ends, so 141 bytes that claim a 2 GiB chunk cost
// 2 GiB and seconds; and it keeps every text chunk it reads, so a file that really holds them (a
// sparse file of a few KB on disk) costs as much. The walk reads only the 8-byte headers, from the
// signature up to the first image data, and refuses a chunk that claims more bytes than the file
// still holds, or that brings the chunks before the image data past kLargestChunksBeforeImage bytes.
// Everything else (the signature, chunk names, CRCs, chunk order) is left to libpng and its own
// messages; image data is read by libpng in pieces, so a length there costs nothing ahead.
#include <cstdint>
#include <expected>
#include <functional>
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

// Nothing, or the reason without a prefix, e.g. "the tEXt chunk claims 2147483647 bytes, but the file
// holds only 104 more" or "the tEXt chunk brings the chunks before the image data to 2147483647
// bytes, more than the 8388608 they may hold". SIZE is the file's length; READ_AT reads it.
std::expected<void, std::string> check_png_chunk_lengths(const PngReadAt& read_at, std::uint64_t size);

// The same over an open file, which is read at its places (its position stays), or over bytes in memory.
std::expected<void, std::string> check_png_chunk_lengths(const UniqueFd& fd);
std::expected<void, std::string> check_png_chunk_lengths(std::span<const std::uint8_t> bytes);

}  // namespace spokewright
