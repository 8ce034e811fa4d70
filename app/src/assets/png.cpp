#include "assets/png.hpp"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <new>

#include <fmt/format.h>

#include "assets/asset_paths.hpp"
#include "assets/png_errors.hpp"
#include "text/case.hpp"
#include "text/utf8.hpp"

namespace spokewright {

void record_png_error(png_structp png, png_const_charp message) {
  if (auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png)))
    std::snprintf(errors->message, sizeof errors->message, "%s", message != nullptr ? message : "unknown error");
  png_longjmp(png, 1);
}

void ignore_png_warning(png_structp, png_const_charp) {}

namespace {

// Everything the writer needs and leaves behind, reached through one pointer across the setjmp.
struct PngWrite {
  PngErrors errors;  // first: libpng's error pointer is this object
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  const std::uint8_t* rgba = nullptr;
  std::vector<std::uint8_t>* out = nullptr;
  bool header_done = false;
};

void append_output(png_structp png, png_bytep data, std::size_t length) {
  auto* job = static_cast<PngWrite*>(png_get_io_ptr(png));
  bool failed = false;
  try {
    job->out->insert(job->out->end(), data, data + length);
  } catch (...) {
    failed = true;
  }
  if (failed) png_error(png, "out of memory");
}

void flush_nothing(png_structp) {}

// The only function with a setjmp; see png_errors.hpp for what it may hold.
bool run_png_write(PngWrite* job) {
  if (setjmp(png_jmpbuf(job->png))) return false;
  png_set_write_fn(job->png, job, &append_output, &flush_nothing);
  // PNG's own limit (2^31 - 1) rather than libpng's default of a million: any texture the scan accepts
  // must encode.
  png_set_user_limits(job->png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_set_IHDR(job->png, job->info, job->width, job->height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_set_filter(job->png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB | PNG_FILTER_UP | PNG_FILTER_AVG | PNG_FILTER_PAETH);
  png_set_compression_level(job->png, 6);
  png_set_compression_strategy(job->png, Z_DEFAULT_STRATEGY);
  png_write_info(job->png, job->info);
  job->header_done = true;
  const std::size_t row = std::size_t{job->width} * 4;
  for (std::uint32_t y = 0; y < job->height; ++y) png_write_row(job->png, job->rgba + row * y);
  png_write_end(job->png, nullptr);
  return true;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_png(std::uint32_t width, std::uint32_t height,
                                                                 std::span<const std::uint8_t> rgba) {
  const std::uint64_t needed = std::uint64_t{width} * height * 4;
  if (rgba.size() != needed)
    return std::unexpected(fmt::format("Could not encode PNG: the pixel data holds {} bytes, but {}×{} RGBA needs {}",
                                       rgba.size(), width, height, needed));
  std::vector<std::uint8_t> out;
  PngWrite job;
  job.width = width;
  job.height = height;
  job.rgba = rgba.data();
  job.out = &out;
  job.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &job.errors, &record_png_error, &ignore_png_warning);
  if (job.png == nullptr) return std::unexpected(std::string("Could not create PNG header: out of memory"));
  job.info = png_create_info_struct(job.png);
  if (job.info == nullptr) {
    png_destroy_write_struct(&job.png, nullptr);
    return std::unexpected(std::string("Could not create PNG header: out of memory"));
  }
  const bool written = run_png_write(&job);
  png_destroy_write_struct(&job.png, &job.info);
  if (!written)
    return std::unexpected(fmt::format(
        "{}{}", job.header_done ? "Could not encode PNG: " : "Could not create PNG header: ", job.errors.message));
  return out;
}

std::expected<std::filesystem::path, std::string> require_png_path(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  const auto extension = path_extension(trimmed, PathSeparators::kHost);
  if (!extension || !is_valid_utf8(*extension) || !ascii_iequals(*extension, "png"))
    return std::unexpected(std::string(kChoosePngFile));
  return std::filesystem::path(std::string(trimmed));
}

}  // namespace spokewright
