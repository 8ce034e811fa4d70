#pragma once
// A look over a PNG's chunk headers before libpng reads it. libpng takes a chunk's length on trust:
// for a text chunk or a suggested palette it reserves and zeroes that many bytes (past its own limit
// it only warns) before it finds that the file ends, so 141 bytes that claim a 2 GiB chunk cost
// 2 GiB and seconds. The walk reads only the 8-byte headers, from the signature up to the first image
// data, and refuses a chunk that claims more bytes than the file still holds. Everything else (the
// signature, chunk names, CRCs, chunk order) is left to libpng and its own messages; image data is
// read by libpng in pieces, so a length there costs nothing ahead.
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "platform/unique_fd.hpp"

namespace spokewright {

// Reads up to OUT.size() bytes at OFFSET (fewer only at the end), or says why it could not.
using PngReadAt =
    std::function<std::expected<std::size_t, std::string>(std::uint64_t offset, std::span<std::uint8_t> out)>;

// Nothing, or the reason without a prefix, e.g. "the tEXt chunk claims 2147483647 bytes, but the file
// holds only 104 more". SIZE is the file's length; READ_AT reads it.
std::expected<void, std::string> check_png_chunk_lengths(const PngReadAt& read_at, std::uint64_t size);

// The same over an open file, which is read at its places (its position stays), or over bytes in memory.
std::expected<void, std::string> check_png_chunk_lengths(const UniqueFd& fd);
std::expected<void, std::string> check_png_chunk_lengths(std::span<const std::uint8_t> bytes);

}  // namespace spokewright
