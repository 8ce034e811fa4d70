#include "assets/replacement_png.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <zlib.h>

#include "assets/png_chunks.hpp"
#include "assets/png_errors.hpp"
#include "platform/file_system.hpp"
#include "platform/memory.hpp"
#include "saving/database_paths.hpp"
#include "text/saturating.hpp"

namespace spokewright {
namespace {

constexpr std::size_t kReadBuffer = 8 * 1024;

// Where libpng's input comes from: a file through a buffer, or bytes in memory; and how far it got.
struct PngInput {
  const UniqueFd* fd = nullptr;
  std::span<const std::uint8_t> memory;  // when there is no file
  std::array<std::uint8_t, kReadBuffer> buffer{};
  std::uint64_t offset = 0;  // bytes handed to libpng so far
};

enum class ReadStage { kHeader, kTooLarge, kPalette, kPixels };

// A palette image's colours as RGBA, its transparency applied; entries past its end stay zero.
using PaletteRgba = std::array<std::array<std::uint8_t, 4>, 256>;

// Everything the reader needs and leaves behind, reached through one pointer across the setjmp.
struct PngRead {
  PngErrors errors;  // first: libpng's error pointer is this object
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngInput* input = nullptr;
  // Where the image data end, when the walk found it: input is handed over up to there and no further.
  std::optional<std::uint64_t> image_data_end;
  ReadStage stage = ReadStage::kHeader;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool interlaced = false;
  int color_type = 0;
  std::size_t row_bytes = 0;
  std::uint64_t raw_size = 0;  // what the image data inflate to
  bool complete = false;       // every row of every pass arrived
  bool ran_out = false;        // the input ended before the image data did
  bool at_end = false;         // the header after the image data is being handed over
  bool ended = false;          // past that header, or past the end chunk: the stream had ended
  PaletteRgba palette{};
  int palette_size = 0;
  std::vector<std::uint8_t>* pixels = nullptr;
  std::vector<png_bytep>* rows = nullptr;
};

// The next at most MOST bytes of the input (empty at its end), or false with MESSAGE filled.
bool next_piece(PngInput& input, std::size_t most, std::span<const std::uint8_t>& piece, char (&message)[256]) noexcept
    try {
  if (input.fd == nullptr) {
    const std::uint64_t left = input.memory.size() - std::min<std::uint64_t>(input.offset, input.memory.size());
    piece = input.memory.subspan(input.memory.size() - left, std::min<std::uint64_t>(left, most));
    return true;
  }
  auto got = read_some(*input.fd, std::span<std::uint8_t>(input.buffer.data(), most));
  if (!got) {
    std::snprintf(message, sizeof message, "%s", os_error_text(got.error()).c_str());
    return false;
  }
  piece = std::span<const std::uint8_t>(input.buffer.data(), *got);
  return true;
} catch (...) {
  std::snprintf(message, sizeof message, "out of memory");
  return false;
}

// The zero-filled output and its row pointers; false when memory runs out.
bool allocate_rows(PngRead* job) noexcept {
  try {
    const std::size_t size = job->row_bytes * job->height;
    // Hinted before the first touch, which the hint needs to take effect.
    job->pixels->reserve(size);
    advise_huge_pages(job->pixels->data(), job->pixels->capacity());
    job->pixels->assign(size, 0);
    job->rows->resize(job->height);
    for (std::uint32_t y = 0; y < job->height; ++y) (*job->rows)[y] = job->pixels->data() + job->row_bytes * y;
  } catch (...) {
    return false;
  }
  return true;
}

// The palette and its transparency as RGBA; false when the image has no palette.
bool read_palette(png_structp png, png_infop info, PngRead* job) {
  png_colorp colours = nullptr;
  int count = 0;
  if (png_get_PLTE(png, info, &colours, &count) == 0 || count <= 0 || count > 256) return false;
  png_bytep alpha = nullptr;
  int alphas = 0;
  if (png_get_tRNS(png, info, &alpha, &alphas, nullptr) == 0 || alpha == nullptr) alphas = 0;
  for (int i = 0; i < count; ++i)
    job->palette[i] = {colours[i].red, colours[i].green, colours[i].blue, i < alphas ? alpha[i] : png_byte{255}};
  job->palette_size = count;
  return true;
}

// The header and every chunk before the image data are in: the transformations, the size checks and
// the output. A refusal jumps back to run_png_read with its stage set.
void on_info(png_structp png, png_infop info) {
  auto* job = static_cast<PngRead*>(png_get_progressive_ptr(png));
  job->width = png_get_image_width(png, info);
  job->height = png_get_image_height(png, info);
  job->interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  // No texture holds more pixels, so nothing larger can ever be used; refused before the rows are
  // taken, which an image inside libpng's own limits could make terabytes.
  if (std::uint64_t{job->width} * job->height > kMaxTexturePixels) {
    job->stage = ReadStage::kTooLarge;
    png_error(png, "too large");
  }
  const int stored_type = png_get_color_type(png, info);
  job->raw_size =
      png_raw_image_size(job->width, job->height, png_get_bit_depth(png, info), stored_type, job->interlaced)
          .value_or(0);
  // A palette image is read as one index a byte and expanded here, where every index is checked:
  // libpng's own expansion turns an index past the palette's end into black, and its own count of the
  // indexes skips the last pixel of each row in some releases.
  if (stored_type == PNG_COLOR_TYPE_PALETTE)
    png_set_packing(png);
  else
    png_set_expand(png);  // grey below 8 bits to 8, tRNS to alpha
  png_set_strip_16(png);  // the high byte of each 16-bit sample (no rounding)
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  job->color_type = png_get_color_type(png, info);
  job->row_bytes = png_get_rowbytes(png, info);
  if (job->color_type == PNG_COLOR_TYPE_PALETTE &&
      (png_get_bit_depth(png, info) != 8 || !read_palette(png, info, job))) {
    job->stage = ReadStage::kPalette;
    png_error(png, "palette");
  }
  if (job->height != 0 && job->row_bytes > std::uint64_t{std::numeric_limits<std::int64_t>::max()} / job->height) {
    job->stage = ReadStage::kTooLarge;
    png_error(png, "too large");
  }
  job->stage = ReadStage::kPixels;
  if (!allocate_rows(job)) png_error(png, "out of memory");
  // From here libpng warns only of the image data: a bad checksum after the last row, data past the
  // image's, bytes after the stream's end. on_warning passes over the last when no warning came before
  // it and every row is in; any other warning refuses the file, libpng's first kept as the cause.
  job->errors.keep_warnings = true;
}

// A row of a pass; NULL for a row the pass leaves as it is. Later passes fill in what earlier ones
// only approximated, so the last pass leaves the image exact.
void on_row(png_structp png, png_bytep row, png_uint_32 row_number, int) {
  auto* job = static_cast<PngRead*>(png_get_progressive_ptr(png));
  if (row != nullptr && row_number < job->height) png_progressive_combine_row(png, (*job->rows)[row_number], row);
}

void on_end(png_structp png, png_infop) { static_cast<PngRead*>(png_get_progressive_ptr(png))->ended = true; }

// Whether the last row of the last pass is in. libpng then inflates only to find the stream's end:
// past one row of anything else it warns and stops.
bool image_complete(const PngRead* job) {
  if (job->stage != ReadStage::kPixels) return false;
  if (job->interlaced) return png_get_current_pass_number(job->png) >= 7;
  return png_get_current_row_number(job->png) >= job->height;
}

// libpng's word for bytes of the image data after the stream's end.
constexpr std::string_view kPastStreamEnd = "Extra compression data in IDAT";

// Keeps libpng's first warning, but passes over bytes after the stream's end once every row is in.
// libpng ends the stream early only at a fault, and warns of that (or fails) first; with no warning
// yet, the stream has ended with its checksum matched, and the pixels are the file's. Such bytes are
// left by encoders and taken by other readers. The rest of the run is still read, every chunk's CRC
// checked, and a file cut inside it is refused.
void on_warning(png_structp png, png_const_charp message) {
  const auto* job = static_cast<const PngRead*>(png_get_progressive_ptr(png));
  if (job != nullptr && job->errors.warning[0] == '\0' && message != nullptr && message == kPastStreamEnd &&
      image_complete(job))
    return;
  keep_png_warning(png, message);
}

// The only function with a setjmp; see png_errors.hpp for what it may hold. The input goes to
// libpng's progressive reader piece by piece, up to the end of the image data; then the header of a
// chunk that is not image data, where libpng checks that the stream has ended with its checksum.
bool run_png_read(PngRead* job) {
  if (setjmp(png_jmpbuf(job->png))) return false;
  png_set_progressive_read_fn(job->png, job, &on_info, &on_row, &on_end);
  PngInput& input = *job->input;
  const std::uint64_t limit = job->image_data_end.value_or(std::numeric_limits<std::uint64_t>::max());
  while (input.offset < limit && !job->ended) {
    std::span<const std::uint8_t> piece;
    if (!next_piece(input, static_cast<std::size_t>(std::min<std::uint64_t>(kReadBuffer, limit - input.offset)), piece,
                    job->errors.message))
      return false;
    if (piece.empty()) {
      job->ran_out = true;
      break;
    }
    input.offset += piece.size();
    // libpng only reads what it is handed.
    png_process_data(job->png, job->info, const_cast<png_bytep>(piece.data()), piece.size());
    job->complete = image_complete(job);
    // Damage in the image data: nothing more is read.
    if (job->errors.warning[0] != '\0') return true;
  }
  if (job->stage == ReadStage::kPixels && job->image_data_end && !job->ran_out) {
    // Never the file's own bytes: what follows the image data is not read.
    png_byte next[8] = {0, 0, 0, 0, 'I', 'E', 'N', 'D'};
    job->at_end = true;
    png_process_data(job->png, job->info, next, sizeof next);
    job->at_end = false;
    job->ended = true;
  }
  return true;
}

// zlib's own word for a fault of the image data's stream. libpng's progressive reader names every such
// fault a checksum mismatch, a decompression error or truncated data; the stream is inflated again
// here, only on such a refusal, up to its fault, and no further than the image and 64 KiB. The run is
// read through one window as the first read goes, its chunk headers and CRCs passed over in it, so a
// run of tiny chunks costs one read a window here too. None when it cannot be read again or shows no
// fault.
std::optional<std::string> stream_fault(const PngInput& input, const PngImageData& image_data,
                                        std::uint64_t raw_size) noexcept try {
  if (!image_data.end) return std::nullopt;
  const PngReadAt read_at = input.fd != nullptr ? png_read_at(*input.fd) : png_read_at(input.memory);
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return std::nullopt;
  struct End {
    z_stream* stream;
    ~End() { inflateEnd(stream); }
  } end{&stream};
  std::vector<std::uint8_t> window(kReadBuffer);
  std::vector<std::uint8_t> out(64 * 1024);
  const std::uint64_t most = saturating_add(raw_size, out.size());
  std::uint64_t inflated = 0;
  // Where the window stands in the run: inside a chunk's header, its data or its CRC.
  std::array<std::uint8_t, 8> header{};
  std::size_t header_held = 0;
  std::uint64_t data_left = 0;
  std::size_t crc_left = 0;
  for (std::uint64_t offset = image_data.start; offset < *image_data.end;) {
    auto got =
        read_at(offset, std::span(window.data(), std::min<std::uint64_t>(window.size(), *image_data.end - offset)));
    if (!got || *got == 0) return std::nullopt;
    offset += *got;
    // The chunks' data, moved to the window's front.
    std::size_t data = 0;
    for (std::size_t at = 0; at < *got;) {
      const std::size_t left = *got - at;
      if (crc_left > 0) {
        const std::size_t take = std::min(crc_left, left);
        crc_left -= take;
        at += take;
      } else if (data_left > 0) {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(data_left, left));
        std::memmove(window.data() + data, window.data() + at, take);
        data += take;
        at += take;
        data_left -= take;
        if (data_left == 0) crc_left = 4;
      } else {
        const std::size_t take = std::min(header.size() - header_held, left);
        std::memcpy(header.data() + header_held, window.data() + at, take);
        header_held += take;
        at += take;
        if (header_held == header.size()) {
          header_held = 0;
          data_left = png_get_uint_32(header.data());
          if (data_left == 0) crc_left = 4;
        }
      }
    }
    stream.next_in = window.data();
    stream.avail_in = static_cast<uInt>(data);
    while (stream.avail_in > 0) {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      const int code = inflate(&stream, Z_NO_FLUSH);
      inflated += out.size() - stream.avail_out;
      if (code == Z_STREAM_END) return std::nullopt;
      if (code != Z_OK) return std::string(stream.msg != nullptr ? stream.msg : zError(code));
      if (inflated > most) return std::nullopt;
    }
  }
  return std::nullopt;
} catch (...) {
  return std::nullopt;
}

// Whether libpng's text names a fault of the stream that it does not describe.
bool names_stream_fault(std::string_view text) {
  return text.find("ADLER32 checksum mismatch") != std::string_view::npos || text == "Decompression error in IDAT" ||
         text == "Truncated compressed data in IDAT";
}

// The decoded rows as RGBA, by the colour type left after the expansion.
std::expected<ReplacementImage, std::string> to_rgba(const PngRead& job, std::vector<std::uint8_t>& pixels) {
  int channels = 0;
  switch (job.color_type) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE:
      channels = 1;
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      channels = 2;
      break;
    case PNG_COLOR_TYPE_RGB:
      channels = 3;
      break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      channels = 4;
      break;
    default:
      return std::unexpected(fmt::format("Could not decode replacement PNG pixels: colour type {}", job.color_type));
  }
  const std::size_t width = job.width;
  if (job.row_bytes < width * channels)
    return std::unexpected(std::string("Could not decode replacement PNG pixels: rows shorter than the image"));
  ReplacementImage image;
  image.width = job.width;
  image.height = job.height;
  if (channels == 4 && job.row_bytes == width * 4) {
    image.rgba = std::move(pixels);
    return image;
  }
  image.rgba.resize(width * job.height * 4);
  std::uint8_t* out = image.rgba.data();
  const bool indexed = job.color_type == PNG_COLOR_TYPE_PALETTE;
  for (std::uint32_t y = 0; y < job.height; ++y) {
    const std::uint8_t* in = pixels.data() + job.row_bytes * y;
    for (std::size_t x = 0; x < width; ++x, in += channels, out += 4) {
      switch (channels) {
        case 1:
          if (indexed) {
            // The text is libpng's own for this fault.
            if (in[0] >= job.palette_size)
              return std::unexpected(
                  std::string("Could not decode replacement PNG pixels: Read palette index exceeding num_palette"));
            std::memcpy(out, job.palette[in[0]].data(), 4);
          } else {
            out[0] = out[1] = out[2] = in[0];
            out[3] = 255;
          }
          break;
        case 2:
          out[0] = out[1] = out[2] = in[0];
          out[3] = in[1];
          break;
        case 3:
          out[0] = in[0];
          out[1] = in[1];
          out[2] = in[2];
          out[3] = 255;
          break;
        default:
          std::memcpy(out, in, 4);
      }
    }
  }
  return image;
}

// What is wrong with image data that libpng read without an error of its own, if anything.
std::optional<std::string> image_data_fault(const PngRead& job) {
  if (job.errors.warning[0] != '\0') return std::string(job.errors.warning);
  if (job.stage == ReadStage::kHeader || (!job.complete && job.ran_out)) return std::string("unexpected end of file");
  // A whole stream that ended before the image did.
  if (!job.complete) return std::string("not enough image data");
  if (!job.ended) return std::string("unexpected end of file");
  return std::nullopt;
}

std::expected<ReplacementImage, std::string> decode(PngInput& input, const PngImageData& image_data) {
  std::vector<std::uint8_t> pixels;
  std::vector<png_bytep> rows;
  PngRead job;
  job.input = &input;
  job.image_data_end = image_data.end;
  job.pixels = &pixels;
  job.rows = &rows;
  job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job.errors, &record_png_error, &on_warning);
  if (job.png == nullptr) return std::unexpected(std::string("Could not decode replacement PNG: out of memory"));
  job.info = png_create_info_struct(job.png);
  if (job.info == nullptr) {
    png_destroy_read_struct(&job.png, nullptr, nullptr);
    return std::unexpected(std::string("Could not decode replacement PNG: out of memory"));
  }
  const bool read = run_png_read(&job);
  png_destroy_read_struct(&job.png, &job.info, nullptr);
  rows = {};
  std::optional<std::string> fault;
  if (!read) {
    fault = job.errors.message;
    // The stream had not ended where the file does.
    if (job.at_end && !image_data.header_after) fault = "unexpected end of file";
  } else {
    fault = image_data_fault(job);
  }
  if (fault) {
    switch (job.stage) {
      case ReadStage::kTooLarge:
        return std::unexpected(std::string(kReplacementTooLarge));
      case ReadStage::kPalette:
        return std::unexpected(std::string("Could not expand the replacement PNG palette"));
      case ReadStage::kPixels:
        if (names_stream_fault(*fault))
          if (auto word = stream_fault(input, image_data, job.raw_size)) fault = "IDAT: " + *word;
        return std::unexpected(fmt::format("Could not decode replacement PNG pixels: {}", *fault));
      case ReadStage::kHeader:
        break;
    }
    return std::unexpected(fmt::format("Could not decode replacement PNG: {}", *fault));
  }
  return to_rgba(job, pixels);
}

// The walk's refusal in the reader's words: image data refused as a fault of the pixels.
std::string walk_refusal(const PngChunkFault& fault) {
  if (fault.in_image_data) return fmt::format("Could not decode replacement PNG pixels: {}", fault.reason);
  return fmt::format("Could not decode replacement PNG: {}", fault.reason);
}

}  // namespace

std::expected<ReplacementImage, std::string> load_replacement_png(const std::filesystem::path& path) {
  auto fd = open_regular_file(path);
  if (!fd)
    return std::unexpected(
        fmt::format("Could not open replacement PNG {}: {}", lossy_path_text(path), os_error_text(fd.error())));
  auto image_data = check_png_chunk_lengths(*fd, PngWalk::kThroughImageData);
  if (!image_data) return std::unexpected(walk_refusal(image_data.error()));
  // The buffer lives on the heap: the reader's frame stays small.
  auto input = std::make_unique<PngInput>();
  input->fd = &*fd;
  return decode(*input, *image_data);
}

std::expected<ReplacementImage, std::string> decode_replacement_png(std::span<const std::uint8_t> png) {
  auto image_data = check_png_chunk_lengths(png, PngWalk::kThroughImageData);
  if (!image_data) return std::unexpected(walk_refusal(image_data.error()));
  auto input = std::make_unique<PngInput>();
  input->memory = png;
  return decode(*input, *image_data);
}

std::expected<void, std::string> prepare_replacement_payload(std::span<std::uint8_t> uexp,
                                                             std::optional<std::span<std::uint8_t>> ubulk,
                                                             const CookedTexture& texture,
                                                             std::span<const std::uint8_t> rgba) {
  return prepare_replacement_payload(uexp, ubulk, view_of(texture), rgba);
}

std::expected<void, std::string> prepare_replacement_payload(std::span<std::uint8_t> uexp,
                                                             std::optional<std::span<std::uint8_t>> ubulk,
                                                             const CookedTextureView& texture,
                                                             std::span<const std::uint8_t> rgba) {
  if (rgba.size() != std::uint64_t{texture.width} * texture.height * 4)
    return std::unexpected(std::string("Replacement PNG pixel data is incomplete"));
  const bool swap_red_blue = texture.pixel_format == "PF_B8G8R8A8";
  if (!swap_red_blue && texture.pixel_format != "PF_R8G8B8A8")
    return std::unexpected(fmt::format(
        "Game-ready replacement is not yet supported for {}. Supported YRX jerseys, logos and cyclist photos "
        "normally use PF_B8G8R8A8.",
        texture.pixel_format));
  // Both formats keep four bytes a pixel, so the converted length is the RGBA length.
  if (rgba.size() != texture.payload.size())
    return std::unexpected(std::string("Replacement texture payload size does not match the original"));
  std::span<std::uint8_t> holder = uexp;
  if (texture.payload_in_bulk) {
    if (!ubulk || texture.payload_offset > ubulk->size() || rgba.size() > ubulk->size() - texture.payload_offset)
      return std::unexpected(std::string("Texture payload is outside the .ubulk file"));
    holder = *ubulk;
  } else if (texture.payload_offset > uexp.size() || rgba.size() > uexp.size() - texture.payload_offset) {
    return std::unexpected(std::string("Texture payload is outside the .uexp file"));
  }
  // Converted straight into place: the checks above are all there are.
  std::uint8_t* out = holder.data() + texture.payload_offset;
  if (!swap_red_blue) {
    std::memcpy(out, rgba.data(), rgba.size());
    return {};
  }
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    out[i] = rgba[i + 2];
    out[i + 1] = rgba[i + 1];
    out[i + 2] = rgba[i];
    out[i + 3] = rgba[i + 3];
  }
  return {};
}

}  // namespace spokewright
