// Entry data: the stored bytes behind each in-data record, unpacked block by block.
#include <lz4.h>
#include <zlib.h>
#include <zstd.h>
#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif

#include <limits>
#include <memory>
#include <new>

#include "internal.hpp"
#include "oodle/oodle.hpp"
#include "pak/pak.hpp"

namespace pak {
namespace {

// Asks for the whole 2 MiB pages of a large buffer to be backed by huge pages when first touched, so
// that a texture of megabytes costs a few page faults instead of a thousand. Best effort.
void advise_huge_pages(void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
  // Rounds inward to whole 2 MiB pages, begin up and end down, so the advice covers no byte
  // outside the buffer. For begin 0x300000 and size 0x500000, first becomes 0x400000 and last
  // 0x800000.
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + size) & ~(kHugePage - 1);
  // The size test alone is not enough. A 2 MiB buffer at 0x100000 ends at 0x300000, and both
  // bounds round to 0x200000, which leaves no whole page to advise.
  if (data == nullptr || size < kHugePage || last <= first) return;
  ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

// Half-open span of one compressed block, counted from the entry's first stored byte rather than
// from the start of the file.
struct Range {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

PakError too_large(std::uint64_t size, std::uint64_t limit) {
  return PakError::message("entry of " + std::to_string(size) + " bytes exceeds the limit of " + std::to_string(limit) +
                           " bytes");
}

PakError out_of_memory(std::uint64_t size) {
  return PakError::message("cannot allocate " + std::to_string(size) + " bytes for an entry");
}

// Grows OUT so that at least MORE bytes lie past PRODUCED, bounded by the inflated-output cap.
PakResult<void> grow_output(std::vector<std::uint8_t>& out, std::size_t base, std::size_t produced, std::size_t more,
                            std::uint64_t limit) {
  // Output already at the cap is refused here, which also keeps the subtraction below from
  // wrapping.
  if (produced - base >= limit)
    return std::unexpected(PakError::io("decompressed data exceeds the limit of " + std::to_string(limit) + " bytes"));
  // With a limit of 100, base 10 and produced 90, the entry has used 80 bytes, so at most 20 more
  // are opened however large MORE is.
  const std::size_t room = std::min<std::uint64_t>(more, limit - (produced - base));
  try {
    // Resized rather than reserved, because the decoders write through data() and the bytes must
    // be real elements. The buffer may move, so callers have to fetch data() again after each
    // call.
    out.resize(produced + room);
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory(produced + room));
  }
  return {};
}

// ENTRY_BASE is where the entry's output began: the cap holds for the whole entry, not per range.
PakResult<void> inflate_range(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out, bool gzip,
                              std::size_t entry_base, std::uint64_t limit) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer; plain MAX_WBITS
  // expects the zlib wrapper.
  if (inflateInit2(&zs, gzip ? 16 + MAX_WBITS : MAX_WBITS) != Z_OK)
    return std::unexpected(PakError::io("cannot start the inflater"));
  // Created only once the inflater has started, so inflateEnd runs on every later return but not
  // after a failed start.
  std::unique_ptr<z_stream, decltype(&inflateEnd)> guard(&zs, &inflateEnd);
  zs.next_in = const_cast<Bytef*>(input.data());
  zs.avail_in = static_cast<uInt>(input.size());
  const std::size_t base = entry_base;
  std::size_t produced = out.size();
  // Guesses a ratio of four to one, with a floor of 64 KiB so that small blocks do not loop often.
  // An input of 1000 bytes gets steps of 65536, one of 1 MiB gets steps of 4 MiB.
  const std::size_t step = std::max<std::size_t>(std::size_t{1} << 16, input.size() * 4);
  for (;;) {
    PAK_TRY(grow_output(out, base, produced, step, limit));
    zs.next_out = out.data() + produced;
    // zlib counts output space in a uInt, so a larger gap is offered in parts; the next round
    // starts at the new produced and offers the rest.
    zs.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - produced, std::numeric_limits<uInt>::max()));
    const uInt offered = zs.avail_out;
    const int ret = inflate(&zs, Z_NO_FLUSH);
    produced += offered - zs.avail_out;
    if (ret == Z_STREAM_END) break;
    // Z_BUF_ERROR means only that no progress was possible with the buffers given, so it is
    // handled like Z_OK and the loop offers more room.
    if (ret == Z_OK || ret == Z_BUF_ERROR) {
      // With the input used up and output space left over, another round could not help: the
      // stream was cut short. If the output is full instead, zlib may still hold bytes to deliver,
      // so the loop goes on.
      if (zs.avail_in == 0 && zs.avail_out != 0) {
        out.resize(produced);
        return std::unexpected(PakError::io("unexpected end of compressed data"));
      }
      continue;
    }
    out.resize(produced);
    return std::unexpected(PakError::io(zs.msg != nullptr ? zs.msg : "corrupt deflate stream"));
  }
  // Growth overshoots, so the unused tail is cut off. The next range then starts right behind this
  // one, since it takes out.size() as its starting point.
  out.resize(produced);
  return {};
}

PakResult<void> zstd_range(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out, std::size_t entry_base,
                           std::uint64_t limit) {
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  if (!dctx) return std::unexpected(PakError::io("cannot start the Zstd decoder"));
  ZSTD_inBuffer in{input.data(), input.size(), 0};
  const std::size_t base = entry_base;
  std::size_t produced = out.size();
  // ZSTD_DStreamOutSize is enough room to flush one complete Zstd block, so it serves as the floor
  // for a step.
  const std::size_t step = std::max<std::size_t>(ZSTD_DStreamOutSize(), input.size() * 4);
  for (;;) {
    PAK_TRY(grow_output(out, base, produced, step, limit));
    ZSTD_outBuffer ob{out.data() + produced, out.size() - produced, 0};
    // A result of 0 means a frame is fully decoded and flushed; other non-error values say that
    // more work remains.
    const std::size_t ret = ZSTD_decompressStream(dctx.get(), &ob, &in);
    produced += ob.pos;
    if (ZSTD_isError(ret)) {
      out.resize(produced);
      return std::unexpected(PakError::io(ZSTD_getErrorName(ret)));
    }
    // The end needs both all input consumed and a finished frame. A frame that ends before the
    // input does leads to another round, so several frames in one range are decoded one after the
    // other.
    if (in.pos == in.size) {
      if (ret == 0) break;
      // The decoder had room left and still wants input, so the data is truncated. A full output
      // buffer proves nothing, as decoded bytes may be waiting inside the context.
      if (ob.pos < ob.size) {
        out.resize(produced);
        return std::unexpected(PakError::io("unexpected end of compressed data"));
      }
    }
  }
  out.resize(produced);
  return {};
}

// Oodle and LZ4 fill windows of one buffer of exactly the unpacked size.
PakResult<void> decode_windows(const PakEntry& entry, CompressionMethod method, std::span<const std::uint8_t> stored,
                               const std::vector<Range>& ranges, std::vector<std::uint8_t>& output,
                               std::uint64_t limit) {
  const std::uint64_t total = entry.uncompressed_size;
  if (total > limit) return std::unexpected(too_large(total, limit));
  // A single range unpacks to the whole entry, whatever its block size says. Otherwise each window
  // is one block long and the last takes the rest: 150000 bytes in blocks of 65536 give windows of
  // 65536, 65536 and 18928.
  const std::uint64_t window = ranges.size() == 1 ? total : entry.block_size;
  if (window == 0)
    return std::unexpected(
        PakError::message(std::string(compression_method_name(method)) + " entry has a block size of 0"));
  std::vector<std::uint8_t> buffer;
  try {
    // A separate buffer keeps the caller's output unchanged until every window has decoded, so the
    // error returns in the loop need no cleanup.
    buffer.resize(total);
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory(total));
  }
  std::uint64_t filled = 0;
  for (const Range& range : ranges) {
    // Ranges beyond the unpacked size have no window to fill and are skipped; this also keeps
    // total - filled from reaching zero below.
    if (filled >= total) break;
    const std::uint64_t length = std::min(window, total - filled);
    const auto source = stored.subspan(range.begin, range.end - range.begin);
    const std::span<std::uint8_t> target(buffer.data() + filled, length);
    if (method == CompressionMethod::Oodle) {
      if (oodle::oodle_decompress(source, target) != target.size())
        return std::unexpected(PakError::block_decode_failed(method));
    } else {
      // LZ4 takes its sizes as int, so a longer source must be turned away before the cast.
      if (source.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return std::unexpected(PakError::block_decode_failed(method));
      const int got =
          LZ4_decompress_safe(reinterpret_cast<const char*>(source.data()), reinterpret_cast<char*>(target.data()),
                              static_cast<int>(source.size()), static_cast<int>(target.size()));
      if (got < 0) return std::unexpected(PakError::block_decode_failed(method));
    }
    filled += length;
  }
  try {
    output.insert(output.end(), buffer.begin(), buffer.end());
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory(output.size() + total));
  }
  return {};
}

}  // namespace

namespace detail {

// Appends one entry's unpacked bytes to OUTPUT. It skips the in-data record, reads the stored
// bytes, turns the block list into ranges within them, and hands these to the decoder for the
// entry's method. LIMIT bounds the stored size and the unpacked output separately.
PakResult<void> read_entry_data_limited(const PakArchive& archive, const PakEntry& entry, PakStream& stream,
                                        std::vector<std::uint8_t>& output, std::uint64_t limit) {
  PAK_TRY(stream.seek(entry.offset));
  PAK_TRY(read_entry_record(stream, archive.version));  // the in-data copy is only skipped
  // The record's length depends on the version and the block count, so the start of the data is
  // taken from where parsing stopped.
  const std::uint64_t first_byte = stream.position();

  const bool encrypted = entry.encrypted();
  std::uint64_t stored_length = entry.compressed_size;
  // Encrypted data is stored padded to a multiple of 16, so 100 bytes occupy 112. The test before
  // the rounding keeps the addition of 15 from wrapping to a small size.
  if (encrypted) {
    if (stored_length > std::numeric_limits<std::uint64_t>::max() - 15) return std::unexpected(PakError::end_of_data());
    stored_length = (stored_length + 15) / 16 * 16;
  }
  // Both checks come before the allocation, so a bogus size in the index fails here instead of
  // claiming memory.
  if (stored_length > stream.remaining()) return std::unexpected(PakError::end_of_data());
  if (stored_length > limit) return std::unexpected(too_large(stored_length, limit));

  // The stored bytes of an uncompressed entry go straight into the output.
  const std::size_t base = output.size();
  std::vector<std::uint8_t> scratch;
  std::vector<std::uint8_t>* target = &output;
  std::size_t target_base = base;
  // Separates a slot number outside the archive's list, which becomes an error below, from a
  // listed slot whose method is not recognised, which passes the bytes on as stored.
  const bool slot_in_list = entry.compression_slot && *entry.compression_slot < archive.compression_slots.size();
  std::optional<CompressionMethod> method;
  if (slot_in_list) method = archive.compression_slots[*entry.compression_slot];
  // Only a known method needs a decoding step, so only then do the stored bytes go to scratch and
  // leave the output free for the result.
  if (method) {
    target = &scratch;
    target_base = 0;
  }
  try {
    // The order matters: reserve provides the address, the advice follows, and resize then touches
    // the pages for the first time.
    if (target->empty()) {  // taken at this size anyway; an appended read keeps the vector's own growth
      target->reserve(stored_length);
      advise_huge_pages(target->data(), target->capacity());
    }
    target->resize(target_base + stored_length);
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory(stored_length));
  }
  // Restores the output to its length on entry. For compressed entries it changes nothing, since
  // their bytes are still in scratch.
  auto undo = [&output, base] { output.resize(base); };
  if (auto read = stream.read_into(std::span<std::uint8_t>(target->data() + target_base, stored_length)); !read) {
    undo();
    return std::unexpected(std::move(read).error());
  }
  // Nothing is decrypted here. The refusal comes after the read, so a short or failing read is
  // reported first.
  if (encrypted) {
    undo();
    return std::unexpected(PakError::encrypted_data());
  }

  std::vector<Range> ranges;
  if (entry.blocks) {
    // From V5 on, block offsets count from the entry's record; before that, from the start of the
    // file. With a record at 1000 and data at 1073, a first block starts at 73 in the newer form
    // and at 1073 in the older, and both map to 0.
    const std::uint64_t shift = at_least(archive.version, PakVersion::V5) ? first_byte - entry.offset : first_byte;
    ranges.reserve(entry.blocks->size());
    for (const CompressionBlock& block : *entry.blocks) {
      // The order of the tests matters: the first two prove that block.end is at least shift, so
      // the subtraction in the third cannot wrap. Passing all three makes the later subspan calls
      // valid.
      if (block.start < shift || block.end < block.start || block.end - shift > stored_length) {
        undo();
        return std::unexpected(PakError::message("compression block " + std::to_string(block.start) + ".." +
                                                 std::to_string(block.end) + " lies outside the entry's " +
                                                 std::to_string(stored_length) + " stored bytes"));
      }
      ranges.push_back({block.start - shift, block.end - shift});
    }
  } else {
    // Without a block list, the whole stored data counts as one block.
    ranges.push_back({0, stored_length});
  }

  // Uncompressed bytes were read straight into the output, so nothing is left to do.
  if (!entry.compression_slot) return {};
  if (!slot_in_list) {
    undo();
    return std::unexpected(PakError::message("compression slot " + std::to_string(*entry.compression_slot) +
                                             " is not in the archive's " +
                                             std::to_string(archive.compression_slots.size()) + " slots"));
  }
  if (!method) return {};  // an unrecognised slot name: the bytes are passed on as stored

  const std::span<const std::uint8_t> stored(scratch);
  const CompressionMethod chosen = method.value_or(CompressionMethod::Zlib);
  if (chosen == CompressionMethod::Oodle || chosen == CompressionMethod::LZ4)
    return decode_windows(entry, chosen, stored, ranges, output, limit);
  // Zlib, gzip and Zstd: each range is a stream of its own, decoded to its end.
  for (const Range& range : ranges) {
    const auto chunk = stored.subspan(range.begin, range.end - range.begin);
    auto done = chosen == CompressionMethod::Zstd
                    ? zstd_range(chunk, output, base, limit)
                    : inflate_range(chunk, output, chosen == CompressionMethod::Gzip, base, limit);
    if (!done) return done;
  }
  return {};
}

}  // namespace detail

// Appends to OUTPUT under the fixed cap kMaxEntrySize; existing content is kept.
PakResult<void> read_entry_data(const PakArchive& archive, const PakEntry& entry, PakStream& stream,
                                std::vector<std::uint8_t>& output) {
  return detail::read_entry_data_limited(archive, entry, stream, output, kMaxEntrySize);
}

PakResult<std::vector<std::uint8_t>> read_pak_file(const PakArchive& archive, PakStream& stream,
                                                   std::string_view path) {
  const auto found = archive.entries.find(path);
  if (found == archive.entries.end()) return std::unexpected(PakError::entry_not_found(std::string(path)));
  std::vector<std::uint8_t> output;
  PAK_TRY(read_entry_data(archive, found->second, stream, output));
  return output;
}

std::vector<std::string> list_pak_files(const PakArchive& archive) {
  std::vector<std::string> paths;
  paths.reserve(archive.entries.size());
  for (const auto& [path, entry] : archive.entries) paths.push_back(path);
  return paths;
}

// Lists methods in slot order, not by frequency. If entries use slots 2, 2 and 0, the method of
// slot 0 comes first. Two used slots naming the same method yield it twice.
std::vector<CompressionMethod> used_compression_methods(const PakArchive& archive) {
  std::vector<std::size_t> counts(archive.compression_slots.size(), 0);
  for (const auto& [path, entry] : archive.entries) {
    // Entries pointing past the slot list are ignored, which keeps the index within counts.
    if (entry.compression_slot && *entry.compression_slot < counts.size()) ++counts[*entry.compression_slot];
  }
  std::vector<CompressionMethod> methods;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (counts[i] > 0 && archive.compression_slots[i]) methods.push_back(*archive.compression_slots[i]);
  }
  return methods;
}

}  // namespace pak
