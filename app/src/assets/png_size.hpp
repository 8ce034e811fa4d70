#pragma once
// The size of a PNG file from its header alone: the signature and the chunks before the image data are
// read by libpng (under its usual limits) once no chunk before the image data claims more bytes than
// the file holds and they hold no more than kLargestChunksBeforeImage in all (png_chunks.hpp); no
// pixel data is read.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace spokewright {

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ImageSize&) const = default;
};

// Errors: "Could not open {path}: {system error}" and "Could not read PNG metadata: {decoder error}".
std::expected<ImageSize, std::string> read_png_size(const std::filesystem::path& path);

// The same over bytes in memory (the fuzz target's way in); only the metadata error.
std::expected<ImageSize, std::string> read_png_size(std::span<const std::uint8_t> bytes);

}  // namespace spokewright
