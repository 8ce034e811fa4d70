/*
 * Each overload checks the chunk lengths, then fills a PngHeaderRead with its source and passes it
 * to read_header, which creates and destroys the libpng structs around one run_header_read. That
 * run makes libpng pull its input through read_input, from the descriptor or from memory. A libpng
 * error jumps out of the run, and its recorded message becomes the text of the returned error.
 */
#include "assets/png_size.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "assets/png_chunks.hpp"
#include "assets/png_errors.hpp"
#include "platform/file_system.hpp"
#include "saving/database_paths.hpp"

namespace spokewright {
namespace {

// Everything the header read needs and leaves behind, reached through one pointer across the setjmp.
struct PngHeaderRead {
  PngErrors errors;  // first: libpng's error pointer is this object
  png_structp png = nullptr;
  png_infop info = nullptr;
  int fd = -1;  // read from here, or else from `bytes`
  const std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
  // Stays at or below size, so size - offset in read_input cannot wrap.
  std::size_t offset = 0;
  ImageSize result;
};

// libpng takes a return as LENGTH bytes delivered, so a short or failed read must leave through
// png_error.
void read_input(png_structp png, png_bytep data, std::size_t length) {
  auto* job = static_cast<PngHeaderRead*>(png_get_io_ptr(png));
  if (job->fd < 0) {
    // Compared with what is left, as offset + length could overflow: with size 40 and offset 33, a
    // length of 8 exceeds 7 and is refused.
    if (length > job->size - job->offset) png_error(png, "unexpected end of file");
    std::memcpy(data, job->bytes + job->offset, length);
    job->offset += length;
    return;
  }
  // One read may give fewer bytes than asked: for 8 wanted and 5 received, the next asks for 3 at
  // data + 5.
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::read(job->fd, data + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved at once, since later calls may change errno.
      const int code = errno;
      char reason[128];
      char message[192];
      // GNU strerror_r: the message may or may not be in REASON.
      std::snprintf(message, sizeof message, "%s (os error %d)", ::strerror_r(code, reason, sizeof reason), code);
      png_error(png, message);
    }
    if (n == 0) png_error(png, "unexpected end of file");
    done += static_cast<std::size_t>(n);
  }
}

// The only function with a setjmp; see png_errors.hpp for what it may hold.
bool run_header_read(PngHeaderRead* job) {
  if (setjmp(png_jmpbuf(job->png))) return false;
  png_set_read_fn(job->png, job, &read_input);
  png_read_info(job->png, job->info);
  job->result.width = png_get_image_width(job->png, job->info);
  job->result.height = png_get_image_height(job->png, job->info);
  return true;
}

std::expected<ImageSize, std::string> read_header(PngHeaderRead& job) {
  job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job.errors, &record_png_error, &ignore_png_warning);
  if (job.png == nullptr) return std::unexpected(std::string("Could not read PNG metadata: out of memory"));
  job.info = png_create_info_struct(job.png);
  if (job.info == nullptr) {
    png_destroy_read_struct(&job.png, nullptr, nullptr);
    return std::unexpected(std::string("Could not read PNG metadata: out of memory"));
  }
  const bool read = run_header_read(&job);
  // The message outlives this, being held in the job and not in libpng's structs.
  png_destroy_read_struct(&job.png, &job.info, nullptr);
  if (!read) return std::unexpected(fmt::format("Could not read PNG metadata: {}", job.errors.message));
  return job.result;
}

}  // namespace

std::expected<ImageSize, std::string> read_png_size(const std::filesystem::path& path) {
  auto fd = open_regular_file(path);
  if (!fd)
    return std::unexpected(fmt::format("Could not open {}: {}", lossy_path_text(path), os_error_text(fd.error())));
  // read_input starts at the descriptor's current position, so this check must leave it at the
  // file's start.
  if (auto chunks = check_png_chunk_lengths(*fd); !chunks)
    return std::unexpected(fmt::format("Could not read PNG metadata: {}", chunks.error().reason));
  PngHeaderRead job;
  // Only borrowed: the local fd keeps ownership until read_header has returned.
  job.fd = fd->get();
  return read_header(job);
}

std::expected<ImageSize, std::string> read_png_size(std::span<const std::uint8_t> bytes) {
  if (auto chunks = check_png_chunk_lengths(bytes); !chunks)
    return std::unexpected(fmt::format("Could not read PNG metadata: {}", chunks.error().reason));
  PngHeaderRead job;
  // The job's fd stays -1, which sends read_input to these bytes.
  job.bytes = bytes.data();
  job.size = bytes.size();
  return read_header(job);
}

}  // namespace spokewright
