#pragma once
// The outer layer of an MRD file: the chunk tree stored plain, or as one zlib stream behind a 12-byte header
// (FF FF FF FF, tree size, stream size; all unsigned 32-bit little-endian).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace yrx_mrd {

inline constexpr std::uint32_t kEnvelopeMarker = 0xFFFFFFFFu;
inline constexpr std::size_t kEnvelopeHeaderSize = 12;
// The largest chunk tree read: a header that declares more is refused before anything is inflated, so the
// whole output can be reserved once and never moves.
inline constexpr std::size_t kMaxTreeSize = std::size_t{1} << 30;
// Deflate cannot expand a stream by more than 1032:1; a header that declares more than its stream can hold
// is refused whatever the stream holds, so that stream is only counted, never kept.
inline constexpr std::uint64_t kDeflateMaxRatio = 1032;

// The chunk tree of a whole file (a new buffer): a copy of a plain input, the inflated stream of a compressed one.
std::expected<std::vector<std::uint8_t>, std::string> decompress_payload(std::span<const std::uint8_t> bytes);

// The bytes of a whole file holding TREE, always compressed (zlib, level 1).
std::expected<std::vector<std::uint8_t>, std::string> compress_payload(std::span<const std::uint8_t> tree);

}  // namespace yrx_mrd
