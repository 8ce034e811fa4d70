#include "assets/png.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

void keep_png_warning(png_structp png, png_const_charp message) {
  auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
  // The first one is the cause: once libpng has ended the stream at a fault, every further piece of
  // image data adds a warning of its own.
  if (errors != nullptr && errors->keep_warnings && errors->warning[0] == '\0')
    std::snprintf(errors->warning, sizeof errors->warning, "%s", message != nullptr ? message : "unknown warning");
}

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

constexpr int kFilterFlags[4] = {PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH};

// The filters' sums of magnitudes over one row.
struct FilterSums {
  std::uint64_t sub = 0, up = 0, average = 0, paeth = 0;
};

// |v| of a filtered byte read as signed.
inline unsigned magnitude(std::uint8_t v) { return std::min<unsigned>(v, static_cast<std::uint8_t>(0u - v)); }

// Byte X with A to its left, B above and C above A.
inline void add_byte(FilterSums& sums, int x, int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  const int predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
  sums.sub += magnitude(static_cast<std::uint8_t>(x - a));
  sums.up += magnitude(static_cast<std::uint8_t>(x - b));
  sums.average += magnitude(static_cast<std::uint8_t>(x - ((a + b) >> 1)));
  sums.paeth += magnitude(static_cast<std::uint8_t>(x - predicted));
}

#if defined(__SSE2__)
// Sixteen bytes a step from AT (at least 4) while a whole step fits; answers where it stopped. The sums
// are exact: magnitudes are summed by psadbw into 64-bit lanes, and Paeth's distances are taken in
// 16-bit lanes, where |a + b - 2c| fits.
std::size_t add_steps(FilterSums& sums, const std::uint8_t* row, const std::uint8_t* prior, std::size_t at,
                      std::size_t length) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i low_bit = _mm_set1_epi8(1);
  const auto load = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  const auto magnitudes = [&](__m128i filtered) {
    return _mm_sad_epu8(_mm_min_epu8(filtered, _mm_sub_epi8(zero, filtered)), zero);
  };
  const auto abs16 = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
  const auto select = [](__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
  };
  // Paeth's predictor on eight 16-bit lanes: A on ties with either, then B, then C.
  const auto paeth16 = [&](__m128i a, __m128i b, __m128i c) {
    const __m128i from_a = _mm_sub_epi16(b, c), from_b = _mm_sub_epi16(a, c);
    const __m128i pa = abs16(from_a), pb = abs16(from_b), pc = abs16(_mm_add_epi16(from_a, from_b));
    const __m128i least = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
    return select(_mm_cmpeq_epi16(least, pa), a, select(_mm_cmpeq_epi16(least, pb), b, c));
  };
  __m128i sub = zero, up = zero, average = zero, paeth = zero;
  for (; at + 16 <= length; at += 16) {
    const __m128i x = load(row + at), a = load(row + at - 4), b = load(prior + at), c = load(prior + at - 4);
    sub = _mm_add_epi64(sub, magnitudes(_mm_sub_epi8(x, a)));
    up = _mm_add_epi64(up, magnitudes(_mm_sub_epi8(x, b)));
    const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), low_bit));
    average = _mm_add_epi64(average, magnitudes(_mm_sub_epi8(x, mean)));
    const __m128i low = paeth16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
    const __m128i high = paeth16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
    paeth = _mm_add_epi64(paeth, magnitudes(_mm_sub_epi8(x, _mm_packus_epi16(low, high))));
  }
  const auto total = [](__m128i lanes) {
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(lanes)) +
           static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(lanes, lanes)));
  };
  sums.sub += total(sub);
  sums.up += total(up);
  sums.average += total(average);
  sums.paeth += total(paeth);
  return at;
}
#endif

// Which of Sub, Up, Average and Paeth (0 to 3) gives ROW, after PRIOR, the smallest sum of magnitudes;
// the first of them on a tie, as libpng's own choice takes it. One pass for all four, which libpng
// spends four separate passes on.
unsigned best_filter(const std::uint8_t* row, const std::uint8_t* prior, std::size_t length) {
  FilterSums sums;
  std::size_t i = 0;
  for (; i < 4 && i < length; ++i) add_byte(sums, row[i], 0, prior[i], 0);  // nothing to the left
#if defined(__SSE2__)
  i = add_steps(sums, row, prior, i, length);
#endif
  for (; i < length; ++i) add_byte(sums, row[i], row[i - 4], prior[i], prior[i - 4]);
  unsigned best = 0;
  std::uint64_t least = sums.sub;
  if (sums.up < least) least = sums.up, best = 1;
  if (sums.average < least) least = sums.average, best = 2;
  if (sums.paeth < least) best = 3;
  return best;
}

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
  // libpng picks each row's filter by the same rule, but slowly; from the second row on, our choice is
  // handed to it (libpng allows switching among the filters it started with). Its first row starts
  // the filters and is its own choice, as is every row of an image one pixel wide or high, for which
  // libpng leaves out the filters that need a neighbour.
  const std::size_t row = std::size_t{job->width} * 4;
  const bool choose = job->width > 1 && job->height > 1;
  for (std::uint32_t y = 0; y < job->height; ++y) {
    const std::uint8_t* pixels = job->rgba + row * y;
    if (choose && y > 0)
      png_set_filter(job->png, PNG_FILTER_TYPE_BASE, kFilterFlags[best_filter(pixels, pixels - row, row)]);
    png_write_row(job->png, pixels);
  }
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
