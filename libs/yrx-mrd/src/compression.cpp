#include "yrx_mrd/compression.hpp"

#include "compression_detail.hpp"
#include "huge_pages.hpp"
#include "reader_detail.hpp"

#include <zlib.h>

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <optional>

namespace yrx_mrd {
namespace {

constexpr std::size_t kFirstGrowStep = std::size_t{1} << 20;

static_assert(kMaxTreeSize % (std::size_t{1} << 30) == 0, "the limit's message counts whole GiB");

std::uint32_t load_u32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

void store_u32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

std::string zlib_fault(const z_stream& stream, int code) {
  if (stream.msg != nullptr) return stream.msg;
  switch (code) {
    case Z_NEED_DICT:
      return "stream needs a preset dictionary";
    case Z_MEM_ERROR:
      return "out of memory";
    case Z_BUF_ERROR:
      return "unexpected end of stream";
    case Z_STREAM_ERROR:
      return "inconsistent stream state";
    case Z_VERSION_ERROR:
      return "incompatible zlib version";
    default:
      return fmt::format("zlib error {}", code);
  }
}

struct InflateGuard {
  z_stream* stream;
  ~InflateGuard() { inflateEnd(stream); }
};
struct DeflateGuard {
  z_stream* stream;
  ~DeflateGuard() { deflateEnd(stream); }
};

uInt clamp_uint(std::size_t n) { return static_cast<uInt>(std::min<std::size_t>(n, UINT_MAX)); }

std::string over_cap(std::uint32_t tree_size) {
  return fmt::format("MRD payload is larger than {} GiB: header says {}, got more than {}", kMaxTreeSize >> 30,
                     tree_size, kMaxTreeSize);
}

template <typename Buffer>
std::expected<Buffer, std::string> inflate_into(std::span<const std::uint8_t> bytes, bool for_reader) {
  if (bytes.size() < kEnvelopeHeaderSize) return std::unexpected("incomplete MRD compression header");
  const std::uint32_t tree_size = load_u32(bytes.data() + 4);
  const std::uint32_t stream_size = load_u32(bytes.data() + 8);
  if (std::uint64_t{kEnvelopeHeaderSize} + stream_size > bytes.size()) {
    return std::unexpected("compressed MRD payload exceeds input length");
  }
  if (tree_size > kMaxTreeSize) {
    return std::unexpected(
        fmt::format("MRD payload is larger than {} GiB: header says {}", kMaxTreeSize >> 30, tree_size));
  }
  z_stream stream{};
  int rc = inflateInit(&stream);
  if (rc != Z_OK) return std::unexpected("invalid zlib payload: " + zlib_fault(stream, rc));
  InflateGuard guard{&stream};

  // The whole tree is reserved (not touched) at once, so the buffer never holds two copies; the zero-filled
  // size grows in steps inside that capacity, so memory follows what the stream yields. For the reader only
  // the first step is reserved before its first look (below), so a tree that look refuses never reserves the
  // rest, and the buffer moves once, by that step. A header that claims more than its stream can fill can only
  // end in a refusal (the size mismatch, or the decompressor's fault first): such a stream is still inflated,
  // for that fault or the size it really holds, but counted from its first byte and never kept.
  const bool only_count = std::uint64_t{tree_size} > std::uint64_t{stream_size} * kDeflateMaxRatio;
  Buffer out;
  if (!only_count)
    detail::reserve_advised(out, for_reader ? std::min<std::size_t>(tree_size, kFirstGrowStep) : tree_size);

  const std::uint8_t* in = bytes.data() + kEnvelopeHeaderSize;
  std::size_t in_left = stream_size;
  std::size_t produced = 0;
  // Bytes inflated but not kept (past the header's tree size, or once the reader's answer is known): counted
  // for the message up to the cap, as the stream's real size.
  std::uint64_t counted = 0;
  // For the reader, the bytes kept are looked at whenever they fill the buffer, before it grows, once they
  // hold all that the last look found the reader to need. When they decide the reader's answer (a fault of the
  // root chunk), the rest is counted, not kept: the answer is still the size mismatch when the stream is not as
  // long as the header says. The first look is always made, the later ones only while the root chunk claims
  // less than the tree, which is refused as soon as the reader has read as far as its answer; a root chunk
  // that spans the tree is kept whole.
  bool look = for_reader;
  std::size_t look_at = 1;
  std::optional<std::string> root_fault;
  std::array<std::uint8_t, 1 << 16> scratch;
  std::size_t step = kFirstGrowStep;

  for (;;) {
    if (stream.avail_in == 0 && in_left > 0) {
      stream.next_in = const_cast<Bytef*>(in);
      stream.avail_in = clamp_uint(in_left);
      in += stream.avail_in;
      in_left -= stream.avail_in;
    }
    if (!only_count && !root_fault && produced < tree_size && produced == out.size()) {
      if (look && produced >= look_at) {
        detail::RootLook seen = detail::look_at_root(std::span<const std::uint8_t>(out.data(), produced), tree_size);
        look = seen.claims_less;
        look_at = seen.needed;
        if ((root_fault = std::move(seen.fault))) Buffer().swap(out);
      }
      if (!root_fault) {
        const std::size_t grown = std::min<std::size_t>(tree_size, out.size() + step);
        if (grown > out.capacity()) detail::reserve_advised(out, tree_size);
        out.resize(grown);
        step = std::min<std::size_t>(step * 2, std::size_t{1} << 28);
      }
    }
    const bool into_scratch = only_count || root_fault.has_value() || produced >= tree_size;
    std::uint8_t* dest = into_scratch ? scratch.data() : out.data() + produced;
    const std::size_t room = into_scratch ? scratch.size() : out.size() - produced;
    stream.next_out = dest;
    stream.avail_out = clamp_uint(room);
    const uInt before_out = stream.avail_out;
    const uInt before_in = stream.avail_in;

    rc = inflate(&stream, Z_NO_FLUSH);
    const std::size_t wrote = before_out - stream.avail_out;
    if (into_scratch) {
      counted += wrote;
      if (produced + counted > kMaxTreeSize) return std::unexpected(over_cap(tree_size));
    } else {
      produced += wrote;
    }
    if (rc == Z_STREAM_END) break;
    if (rc == Z_BUF_ERROR && before_in == stream.avail_in && wrote == 0 && stream.avail_in == 0 && in_left == 0) {
      return std::unexpected("invalid zlib payload: unexpected end of stream");
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) return std::unexpected("invalid zlib payload: " + zlib_fault(stream, rc));
  }

  const std::uint64_t total = produced + counted;
  if (total != tree_size) {
    return std::unexpected(fmt::format("decompressed size mismatch: header says {}, got {}", tree_size, total));
  }
  // The stream is as long as the header says: the reader's answer, as the tree stored plain gives it.
  if (root_fault) return std::unexpected(std::move(*root_fault));
  out.resize(produced);
  return out;
}

}  // namespace

namespace detail {

bool is_compressed(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 4 && load_u32(bytes.data()) == kEnvelopeMarker;
}

std::expected<TreeBuffer, std::string> inflate_envelope(std::span<const std::uint8_t> bytes) {
  return inflate_into<TreeBuffer>(bytes, /*for_reader=*/true);
}

}  // namespace detail

std::expected<std::vector<std::uint8_t>, std::string> decompress_payload(std::span<const std::uint8_t> bytes) {
  if (!detail::is_compressed(bytes)) return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  return inflate_into<std::vector<std::uint8_t>>(bytes, /*for_reader=*/false);
}

std::expected<std::vector<std::uint8_t>, std::string> compress_payload(std::span<const std::uint8_t> tree) {
  if (tree.size() > 0xFFFFFFFFu) return std::unexpected("MRD payload is larger than 4 GiB");

  z_stream stream{};
  int rc = deflateInit2(&stream, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) return std::unexpected(zlib_fault(stream, rc));
  DeflateGuard guard{&stream};

  // Capacity for the worst case is taken once (deflateBound holds for one pass over the whole input), so the
  // stream never moves; the size grows in steps so that only the pages the stream fills are touched.
  constexpr std::size_t kStep = std::size_t{4} << 20;
  std::vector<std::uint8_t> out;
  out.reserve(kEnvelopeHeaderSize + deflateBound(&stream, static_cast<uLong>(tree.size())));
  out.resize(kEnvelopeHeaderSize);
  std::size_t in_pos = 0;
  std::size_t out_pos = kEnvelopeHeaderSize;
  for (;;) {
    const std::size_t in_chunk = std::min<std::size_t>(tree.size() - in_pos, UINT_MAX);
    stream.next_in = const_cast<Bytef*>(tree.data() + in_pos);
    stream.avail_in = static_cast<uInt>(in_chunk);
    const bool last = in_pos + in_chunk == tree.size();
    if (out_pos == out.size()) out.resize(out.size() + kStep);
    stream.next_out = out.data() + out_pos;
    stream.avail_out = clamp_uint(out.size() - out_pos);
    const uInt before_out = stream.avail_out;
    rc = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
    in_pos += in_chunk - stream.avail_in;
    out_pos += before_out - stream.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) return std::unexpected(zlib_fault(stream, rc));
  }
  const std::size_t stream_size = out_pos - kEnvelopeHeaderSize;
  if (stream_size > 0xFFFFFFFFu) return std::unexpected("compressed MRD payload is larger than 4 GiB");
  out.resize(out_pos);
  store_u32(out.data(), kEnvelopeMarker);
  store_u32(out.data() + 4, static_cast<std::uint32_t>(tree.size()));
  store_u32(out.data() + 8, static_cast<std::uint32_t>(stream_size));
  return out;
}

}  // namespace yrx_mrd
