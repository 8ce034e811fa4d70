#pragma once
// PNG files: the encoder of decoded textures and the rule for paths that must name a PNG file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace spokewright {

inline constexpr std::string_view kChoosePngFile = "Choose a PNG file";

// One PNG in memory: 8-bit RGBA, not interlaced, no ancillary chunks; each row takes the adaptive
// choice among the Sub, Up, Average and Paeth filters, and the image data is deflated at level 6.
// RGBA holds WIDTH × HEIGHT × 4 bytes, rows top to bottom. Errors: "Could not create PNG header: " or
// "Could not encode PNG: " + the encoder's message.
std::expected<std::vector<std::uint8_t>, std::string> encode_png(std::uint32_t width, std::uint32_t height,
                                                                 std::span<const std::uint8_t> rgba);

// TEXT trimmed of Unicode white space, as a path, when its extension is "png" in any ASCII letter case;
// otherwise (an empty text too) kChoosePngFile.
std::expected<std::filesystem::path, std::string> require_png_path(std::string_view text);

}  // namespace spokewright
