/*
 * Writes and reads zip archives within the 32-bit limits of the classic format. On the writing
 * side each entry takes a start_entry() and then one write_entry(), which streams deflated data
 * into the sink and goes back to fill in the CRC and sizes; finish() then appends the central
 * directory built from the recorded entries. It does not flush the sink, so a buffered one can
 * still hold the archive's tail. On the reading side open() loads the directory through a
 * random-access source, open_entry() checks an entry's local header and finds its data, and
 * read_entry() unpacks it and checks size and CRC.
 */
#include "assets/zip_archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace spokewright {
namespace {

// Stored low byte first, this reads "PK" followed by the bytes 3 and 4 in the archive.
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
// This and the two sizes below cover the fixed part of each record; names, extra fields and
// comments come on top.
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndRecordSize = 22;
// Shared by the file sink's buffer, the deflate and inflate chunks and the file source's read
// window.
constexpr std::size_t kBufferSize = 8192;
// Version 2.0 of the format, the one that introduced deflate.
constexpr std::uint16_t kVersionNeeded = 20;
// Made by Unix (3), zip 2.0.
constexpr std::uint16_t kVersionMadeBy = (3 << 8) | 20;
// Each entry gets the same time and date, so the archive's bytes do not depend on when it was
// built.
constexpr std::uint16_t kDosTime = 0;
// Packed as (year - 1980) << 9 | month << 5 | day, so 0x21 is year 0, month 1, day 1.
constexpr std::uint16_t kDosDate = 0x0021;  // 1980-01-01
// For archives made by Unix, the upper 16 bits of the external attributes hold the file mode.
constexpr std::uint32_t kUnixRegular0644 = 0100644u << 16;
constexpr std::uint16_t kFlagEncrypted = 1u << 0;
constexpr std::uint16_t kFlagUtf8 = 1u << 11;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflate = 8;
// zlib counts in uInt; feed it no more than this at once.
constexpr std::size_t kMaxChunk = 1u << 30;

// Low byte first whatever the host's byte order, as zip requires.
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// 0x04034b50 goes out as 50 4b 03 04.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Does no bounds check; callers make sure both bytes are there.
std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool has_non_ascii(std::string_view name) {
  // The cast matters where char is signed: a byte such as 0xC3 would be negative there and never
  // reach 0x80.
  return std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Loops because write() may take fewer bytes than offered. After an error, part of the data may
// already be in the file.
std::expected<void, OsError> write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(OsError{errno});
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

std::string too_large(std::string_view what, std::uint64_t value) {
  return fmt::format("{} {} does not fit a zip archive without zip64", what, value);
}

}  // namespace

// --- file sink ------------------------------------------------------------------------------

std::expected<UniqueFd, OsError> create_zip_file(const std::filesystem::path& path) {
  int fd;
  do {
    // O_EXCL makes an existing path, even a symbolic link, fail with EEXIST, so nothing already
    // there is overwritten. The umask narrows the 0666 mode.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(OsError{errno});
  UniqueFd owned(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(OsError{errno});
  if (S_ISDIR(st.st_mode)) return std::unexpected(OsError{EISDIR});
  if (!S_ISREG(st.st_mode)) return std::unexpected(OsError{EINVAL});
  // Clears only O_NONBLOCK and keeps the other status flags, so that later writes block as usual.
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return std::unexpected(OsError{errno});
  return owned;
}

std::expected<void, OsError> BufferedFileSink::write(std::span<const std::uint8_t> bytes) {
  // Earlier bytes must reach the file before newer ones. With 8000 bytes buffered and 300
  // arriving, 8300 exceeds 8192, so the 8000 are flushed and the 300 start a new buffer.
  if (buffer_.size() + bytes.size() > kBufferSize) {
    if (auto flushed = flush(); !flushed) return flushed;
  }
  // The buffer is empty here: with 8192 or more incoming bytes, even one buffered byte would have
  // caused the flush above.
  if (bytes.size() >= kBufferSize) {
    if (auto written = write_all(fd_.get(), bytes.data(), bytes.size()); !written) return written;
  } else {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  }
  // Counts buffered bytes as well, so this is the offset in the finished archive, which the writer
  // records for its entries. It does not move when a write fails.
  position_ += bytes.size();
  return {};
}

std::expected<void, OsError> BufferedFileSink::flush() {
  if (buffer_.empty()) return {};
  auto written = write_all(fd_.get(), buffer_.data(), buffer_.size());
  // Emptied even after a failure, so the bytes are gone and a second flush would succeed with
  // nothing to write. Callers have to act on the first error.
  buffer_.clear();
  return written;
}

std::expected<void, OsError> BufferedFileSink::patch(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  // The range to patch may still sit in the buffer, so that has to reach the file first. pwrite()
  // leaves the file offset alone, and later writes go on at the end.
  if (auto flushed = flush(); !flushed) return flushed;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd_.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(OsError{errno});
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// --- writer ---------------------------------------------------------------------------------

std::expected<void, std::string> ZipWriter::check_input_size(std::uint64_t size) {
  if (size > kZipMax32) return std::unexpected(too_large("entry size", size));
  return {};
}

// Only records the name and the offset where the local header will start; no byte is written until
// write_entry(), which must follow before the next start or finish().
std::expected<void, std::string> ZipWriter::start_entry(std::string_view name) {
  if (open_) return std::unexpected(std::string("the previous entry was not written"));
  // The name length is a 16-bit field in both headers.
  if (name.empty() || name.size() > 0xFFFF)
    return std::unexpected(fmt::format("invalid entry name length {}", name.size()));
  if (entries_.size() >= 0xFFFF)
    return std::unexpected(std::string("too many entries for a zip archive without zip64"));
  const std::uint64_t offset = sink_.position();
  if (offset > kZipMax32) return std::unexpected(too_large("entry offset", offset));
  entries_.push_back(Entry{std::string(name), offset, 0, 0, 0});
  open_ = true;
  return {};
}

std::expected<void, OsError> ZipWriter::write_entry(std::span<const std::uint8_t> data) {
  const std::span<const std::uint8_t> pieces[] = {data};
  return write_entry(pieces);
}

// Writes the entry opened last as one deflate stream over all the pieces. The header goes out with
// zeros for CRC and sizes, as the compressed size is known only at the end.
std::expected<void, OsError> ZipWriter::write_entry(std::span<const std::span<const std::uint8_t>> pieces) {
  if (!open_) return std::unexpected(OsError{EINVAL});
  std::uint64_t total = 0;
  for (const auto& piece : pieces) {
    total += piece.size();
    // Checked before anything is written or open_ is cleared, so an entry refused for its size
    // leaves the archive unchanged and is still open.
    if (!check_input_size(total)) return std::unexpected(OsError{EFBIG});
  }
  open_ = false;
  Entry& entry = entries_.back();
  entry.size = total;
  const std::uint16_t flags = has_non_ascii(entry.name) ? kFlagUtf8 : 0;

  std::vector<std::uint8_t> header;
  header.reserve(kLocalHeaderSize + entry.name.size());
  put32(header, kLocalSignature);
  put16(header, kVersionNeeded);
  put16(header, flags);
  put16(header, kMethodDeflate);
  put16(header, kDosTime);
  put16(header, kDosDate);
  put32(header, 0);  // CRC, compressed and uncompressed size: patched below
  put32(header, 0);
  put32(header, 0);
  put16(header, static_cast<std::uint16_t>(entry.name.size()));
  put16(header, 0);
  header.insert(header.end(), entry.name.begin(), entry.name.end());
  if (auto written = sink_.write(header); !written) return written;

  z_stream stream{};
  // Negative window bits ask zlib for raw deflate with a 32 KiB window and without its own header
  // and trailer, which is the form zip stores.
  if (deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::unexpected(OsError{ENOMEM});
  }
  std::uint8_t out[kBufferSize];
  std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  // Deflate's output does not depend on how its input is handed over, so pieces compress exactly as
  // their concatenation would.
  std::size_t piece = 0;
  std::size_t fed_in_piece = 0;
  // Counts input over all pieces; reaching total is what switches deflate to finishing.
  std::uint64_t fed = 0;
  std::uint64_t compressed = 0;
  std::expected<void, OsError> result;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    // New input is set only once zlib has used up the last chunk. Until then the loop just gives
    // it a fresh output buffer.
    if (stream.avail_in == 0 && fed < total) {
      // Steps past finished and empty pieces: with pieces of 5, 0 and 3 bytes it goes from the
      // first straight to the third. The test fed < total guarantees that a piece with data is
      // left, so the index stays in range.
      while (fed_in_piece == pieces[piece].size()) {
        ++piece;
        fed_in_piece = 0;
      }
      const std::span<const std::uint8_t> data = pieces[piece];
      const std::size_t chunk = std::min(kMaxChunk, data.size() - fed_in_piece);
      stream.next_in = const_cast<Bytef*>(data.data() + fed_in_piece);
      stream.avail_in = static_cast<uInt>(chunk);
      // The CRC covers the uncompressed bytes, so it is taken as they are handed over.
      crc = static_cast<std::uint32_t>(crc32(crc, data.data() + fed_in_piece, static_cast<uInt>(chunk)));
      fed_in_piece += chunk;
      fed += chunk;
    }
    stream.next_out = out;
    stream.avail_out = sizeof out;
    // Z_FINISH is repeated until the stream end is reported, since the rest may not fit one output
    // buffer. An empty entry starts with Z_FINISH at once and still yields a short valid stream.
    rc = deflate(&stream, fed == total ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_ERROR) {
      result = std::unexpected(OsError{EIO});
      break;
    }
    const std::size_t produced = sizeof out - stream.avail_out;
    compressed += produced;
    if (compressed > kZipMax32) {
      // Written wrapped it would corrupt the archive; finish() refuses it.
      deferred_ = too_large(fmt::format("compressed size of {}", entry.name), compressed);
      break;
    }
    if (auto written = sink_.write(std::span(out, produced)); !written) {
      result = written;
      break;
    }
  }
  deflateEnd(&stream);
  // An oversized compressed result returns success here, with deferred_ set and the header left
  // unpatched. The caller learns of it from finish().
  if (!result || deferred_) return result;

  entry.crc = crc;
  entry.compressed = compressed;
  std::vector<std::uint8_t> sizes;
  put32(sizes, crc);
  put32(sizes, static_cast<std::uint32_t>(compressed));
  put32(sizes, static_cast<std::uint32_t>(entry.size));
  // The CRC lies 14 bytes into the local header, after the signature (4) and five 16-bit fields
  // (10). The compressed and uncompressed sizes follow it, in the order built above.
  return sink_.patch(entry.offset + 14, sizes);
}

// Writes the directory and end record in one piece, after the last entry. Both are built in memory
// first, so a directory that is too large is refused before any of it is written.
std::expected<void, std::string> ZipWriter::finish() {
  if (deferred_) return std::unexpected(*deferred_);
  if (open_) return std::unexpected(std::string("the last entry was not written"));
  const std::uint64_t directory_offset = sink_.position();
  if (directory_offset > kZipMax32) return std::unexpected(too_large("central directory offset", directory_offset));
  std::vector<std::uint8_t> directory;
  for (const Entry& entry : entries_) {
    put32(directory, kCentralSignature);
    put16(directory, kVersionMadeBy);
    put16(directory, kVersionNeeded);
    // Must agree with the flag in the local header, so it is derived from the name in the same
    // way.
    put16(directory, has_non_ascii(entry.name) ? kFlagUtf8 : 0);
    put16(directory, kMethodDeflate);
    put16(directory, kDosTime);
    put16(directory, kDosDate);
    put32(directory, entry.crc);
    put32(directory, static_cast<std::uint32_t>(entry.compressed));
    put32(directory, static_cast<std::uint32_t>(entry.size));
    put16(directory, static_cast<std::uint16_t>(entry.name.size()));
    put16(directory, 0);  // extra
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, kUnixRegular0644);
    put32(directory, static_cast<std::uint32_t>(entry.offset));
    directory.insert(directory.end(), entry.name.begin(), entry.name.end());
  }
  if (directory.size() > kZipMax32) return std::unexpected(too_large("central directory size", directory.size()));
  put32(directory, kEndSignature);
  // Both disk numbers are zero, as the archive is a single file.
  put16(directory, 0);
  put16(directory, 0);
  put16(directory, static_cast<std::uint16_t>(entries_.size()));
  put16(directory, static_cast<std::uint16_t>(entries_.size()));
  // The end record is being appended to the same vector, and 12 bytes of it are already in. For
  // one entry named "a.txt" the directory takes 46 + 5 = 51 bytes, the vector holds 63 here, and
  // 63 - 12 gives 51.
  put32(directory, static_cast<std::uint32_t>(directory.size() - 12));
  put32(directory, static_cast<std::uint32_t>(directory_offset));
  put16(directory, 0);
  if (auto written = sink_.write(directory); !written) {
    return std::unexpected("could not write the central directory: " + os_error_text(written.error()));
  }
  return {};
}

// --- sources --------------------------------------------------------------------------------

namespace {
std::string truncated() { return "unexpected end of the archive"; }
}  // namespace

std::expected<void, std::string> MemoryZipSource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  // Compares by subtraction, since offset plus length could wrap around.
  if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return std::unexpected(truncated());
  if (out.empty()) return {};  // an empty span may carry a null pointer, which memcpy must not see
  std::memcpy(out.data(), bytes_.data() + offset, out.size());
  return {};
}

// Serves small reads from one window of up to 8192 bytes that starts at the last missed offset,
// which suits the reader's mostly forward reads.
std::expected<void, std::string> BufferedFileZipSource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (offset > size_ || out.size() > size_ - offset) return std::unexpected(truncated());
  if (out.empty()) return {};
  auto read_raw = [&](std::uint64_t at, std::uint8_t* into, std::size_t count) -> std::expected<void, std::string> {
    std::size_t done = 0;
    while (done < count) {
      const ssize_t n = ::pread(fd_.get(), into + done, count - done, static_cast<off_t>(at + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(os_error_text(errno));
      }
      // pread() returns 0 at the end of the file, so the file has become shorter than size_ says;
      // going on would loop forever.
      if (n == 0) return std::unexpected(truncated());
      done += static_cast<std::size_t>(n);
    }
    return {};
  };
  if (out.size() > kBufferSize) return read_raw(offset, out.data(), out.size());
  // The tests run in this order so that no subtraction goes below zero. With a window of 8192
  // bytes from offset 1000, a read at 9000 has 192 bytes left: 100 bytes are served from it, 200
  // cause a refill.
  const bool cached = offset >= buffer_start_ && offset - buffer_start_ <= buffer_.size() &&
                      out.size() <= buffer_.size() - (offset - buffer_start_);
  if (!cached) {
    // Always enough for the request, which is neither longer than the buffer nor, by the first
    // check, past the end.
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kBufferSize, size_ - offset));
    buffer_.resize(count);
    buffer_start_ = offset;
    if (auto read = read_raw(offset, buffer_.data(), count); !read) {
      // A partly filled buffer would pass for cached data on the next read.
      buffer_.clear();
      return read;
    }
  }
  std::memcpy(out.data(), buffer_.data() + (offset - buffer_start_), out.size());
  return {};
}

// --- reader ---------------------------------------------------------------------------------

std::expected<ZipReader, std::string> ZipReader::open(ZipSource& source) {
  const std::uint64_t size = source.size();
  if (size < kEndRecordSize) return std::unexpected(std::string("not a zip archive (too short)"));
  // The end record is the last thing in the archive except for a comment of up to 65535 bytes, so
  // it has to start within this tail.
  const std::uint64_t tail_size = std::min<std::uint64_t>(size, kEndRecordSize + 0xFFFF);
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(tail_size));
  if (auto read = source.read_at(size - tail_size, tail); !read) return std::unexpected(read.error());

  std::optional<std::size_t> found;
  // Searches backwards from the last position where 22 bytes still fit. A tail of exactly 22 bytes
  // gives position 0 only.
  for (std::size_t at = tail.size() - kEndRecordSize + 1; at-- > 0;) {
    if (get32(&tail[at]) != kEndSignature) continue;
    // The signature's bytes can also turn up by chance, so a match counts only if the comment
    // length it declares fits in the bytes after it.
    if (get16(&tail[at + 20]) <= tail.size() - kEndRecordSize - at) {
      found = at;
      break;
    }
  }
  if (!found) return std::unexpected(std::string("not a zip archive (no end record)"));
  const std::uint8_t* end = &tail[*found];
  // Turns the position in the tail into an offset in the archive.
  const std::uint64_t end_offset = size - tail_size + *found;
  const std::uint16_t disk = get16(end + 4);
  const std::uint16_t directory_disk = get16(end + 6);
  const std::uint16_t count_here = get16(end + 8);
  const std::uint16_t count = get16(end + 10);
  const std::uint32_t directory_size = get32(end + 12);
  const std::uint32_t directory_offset = get32(end + 16);
  // All ones in these fields is how zip64 marks a value kept elsewhere.
  if (count == 0xFFFF || directory_size == 0xFFFFFFFFu || directory_offset == 0xFFFFFFFFu) {
    return std::unexpected(std::string("zip64 archives are not supported"));
  }
  if (disk != 0 || directory_disk != 0 || count_here != count) {
    return std::unexpected(std::string("multi-disk archives are not supported"));
  }
  // The directory has to end at or before the end record. This also bounds the allocation below by
  // the archive's size.
  if (directory_offset > end_offset || directory_size > end_offset - directory_offset) {
    return std::unexpected(std::string("the central directory lies outside the archive"));
  }
  // Refuses an impossible count before space is reserved for it: 3 entries need at least 138
  // bytes.
  if (static_cast<std::uint64_t>(count) * kCentralHeaderSize > directory_size) {
    return std::unexpected(fmt::format("the central directory is too small for {} entries", count));
  }
  std::vector<std::uint8_t> directory(directory_size);
  if (auto read = source.read_at(directory_offset, directory); !read) return std::unexpected(read.error());

  ZipReader reader(source);
  reader.entries_.reserve(count);
  std::size_t at = 0;
  for (std::uint16_t i = 0; i < count; ++i) {
    // at never passes the directory's end, because each record's full length is checked before it
    // is added, so the subtraction cannot wrap.
    if (directory.size() - at < kCentralHeaderSize || get32(&directory[at]) != kCentralSignature) {
      return std::unexpected(fmt::format("central directory record {} is damaged", i));
    }
    const std::uint8_t* record = &directory[at];
    const std::size_t name_size = get16(record + 28);
    const std::size_t extra_size = get16(record + 30);
    const std::size_t comment_size = get16(record + 32);
    if (directory.size() - at - kCentralHeaderSize < name_size + extra_size + comment_size) {
      return std::unexpected(fmt::format("central directory record {} is damaged", i));
    }
    ZipEntryInfo entry;
    entry.flags = get16(record + 8);
    entry.method = get16(record + 10);
    entry.crc = get32(record + 16);
    entry.compressed = get32(record + 20);
    entry.size = get32(record + 24);
    entry.header_offset = get32(record + 42);
    entry.name.assign(reinterpret_cast<const char*>(record + kCentralHeaderSize), name_size);
    if (entry.compressed == 0xFFFFFFFFu || entry.size == 0xFFFFFFFFu || entry.header_offset == 0xFFFFFFFFu) {
      return std::unexpected(std::string("zip64 archives are not supported"));
    }
    // Entry data comes before the directory, so a header at or behind its start cannot be right.
    if (entry.header_offset >= directory_offset) {
      return std::unexpected(fmt::format("entry {} lies outside the archive's data", entry.name));
    }
    reader.entries_.push_back(std::move(entry));
    at += kCentralHeaderSize + name_size + extra_size + comment_size;
  }
  return reader;
}

// Compares names byte for byte and returns the first match if a name occurs twice. The pointer
// leads into the reader's own list and must not outlive it.
std::expected<const ZipEntryInfo*, std::string> ZipReader::find(std::string_view name) const {
  for (const ZipEntryInfo& entry : entries_) {
    if (entry.name == name) return &entry;
  }
  return std::unexpected(std::string("no such entry in the archive"));
}

// Checks that the entry can be read and finds where its data starts, without unpacking anything.
std::expected<ZipEntryData, std::string> ZipReader::open_entry(const ZipEntryInfo& entry) {
  if ((entry.flags & kFlagEncrypted) != 0) return std::unexpected(std::string("encrypted entries are not supported"));
  if (entry.method != kMethodDeflate && entry.method != kMethodStored) {
    return std::unexpected(fmt::format("compression method {} is not supported", entry.method));
  }
  std::uint8_t header[kLocalHeaderSize];
  if (auto read = source_->read_at(entry.header_offset, header); !read) return std::unexpected(read.error());
  if (get32(header) != kLocalSignature)
    return std::unexpected(fmt::format("the local header of {} is damaged", entry.name));
  const std::uint64_t name_size = get16(header + 26);
  // The extra field's length is taken from the local header, since it may differ from the
  // directory's and the data starts after the local one.
  const std::uint64_t extra_size = get16(header + 28);
  std::string name(name_size, '\0');
  if (auto read = source_->read_at(entry.header_offset + kLocalHeaderSize,
                                   std::span(reinterpret_cast<std::uint8_t*>(name.data()), name.size()));
      !read) {
    return std::unexpected(read.error());
  }
  if (name != entry.name) return std::unexpected(fmt::format("the local header of {} names another entry", entry.name));
  // A header at 100 with a 5-byte name and no extra field puts the data at 135. The sum is made in
  // 64 bits and cannot overflow from these 16- and 32-bit fields.
  const std::uint64_t data_offset = entry.header_offset + kLocalHeaderSize + name_size + extra_size;
  if (data_offset > source_->size() || entry.compressed > source_->size() - data_offset) {
    return std::unexpected(fmt::format("the data of {} lies outside the archive", entry.name));
  }
  return ZipEntryData{&entry, data_offset};
}

std::expected<std::vector<std::uint8_t>, std::string> ZipReader::read_entry(const ZipEntryData& data,
                                                                            std::uint64_t max_bytes) {
  const ZipEntryInfo& entry = *data.entry;
  // Tested before the output is allocated, so max_bytes also limits the memory that a recorded
  // size can claim.
  if (entry.size > max_bytes) {
    return std::unexpected(
        fmt::format("{} holds {} bytes, more than the {} allowed", entry.name, entry.size, max_bytes));
  }
  if (entry.method == kMethodStored && entry.compressed != entry.size) {
    return std::unexpected(fmt::format("the stored sizes of {} differ", entry.name));
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(entry.size));
  std::uint8_t in[kBufferSize];
  std::uint64_t remaining = entry.compressed;
  std::uint64_t position = data.offset;
  if (entry.method == kMethodStored) {
    if (auto read = source_->read_at(position, out); !read) return std::unexpected(read.error());
  } else {
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK) return std::unexpected(std::string("could not start inflating"));
    // One spare byte of room shows data that inflates to more than the recorded size.
    std::uint8_t spare = 0;
    // An empty entry has no output buffer to offer, so it starts on the spare byte right away.
    stream.next_out = out.empty() ? &spare : out.data();
    stream.avail_out = out.empty() ? 1 : static_cast<uInt>(out.size());
    bool at_spare = out.empty();
    int rc = Z_OK;
    std::string failure;
    while (rc != Z_STREAM_END) {
      if (stream.avail_in == 0) {
        // All compressed bytes are used up and the stream has not ended.
        if (remaining == 0) {
          failure = fmt::format("the data of {} ends early", entry.name);
          break;
        }
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof in, remaining));
        if (auto read = source_->read_at(position, std::span(in, chunk)); !read) {
          failure = read.error();
          break;
        }
        position += chunk;
        remaining -= chunk;
        stream.next_in = in;
        stream.avail_in = static_cast<uInt>(chunk);
      }
      rc = inflate(&stream, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) break;
      // Z_BUF_ERROR only means that no progress was possible; the next round supplies input or
      // room.
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        failure = fmt::format("the data of {} does not inflate: {}", entry.name, stream.msg ? stream.msg : "error");
        break;
      }
      // A full buffer is not yet an error, as zlib may still have to read the end marker. For a
      // 10-byte entry the marker is read with the spare byte as room, and only an 11th byte of
      // output fills it and fails.
      if (stream.avail_out == 0) {
        if (at_spare) {
          failure = fmt::format("the data of {} inflates to more than its recorded size", entry.name);
          break;
        }
        stream.next_out = &spare;
        stream.avail_out = 1;
        at_spare = true;
      }
    }
    // Catches a spare byte filled by the same call that ended the stream, which leaves the loop
    // before the check inside it.
    const bool overran = at_spare && stream.avail_out == 0;
    const std::uint64_t produced = stream.total_out;
    inflateEnd(&stream);
    // Failures are collected in a string rather than returned from the loop, so that inflateEnd()
    // runs on every path.
    if (!failure.empty()) return std::unexpected(failure);
    if (overran || produced != entry.size) {
      return std::unexpected(fmt::format("the data of {} does not inflate to its recorded size", entry.name));
    }
  }
  std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  // An empty entry skips the loop and must have a recorded CRC of 0.
  for (std::size_t at = 0; at < out.size(); at += kMaxChunk) {
    const std::size_t chunk = std::min(kMaxChunk, out.size() - at);
    crc = static_cast<std::uint32_t>(crc32(crc, out.data() + at, static_cast<uInt>(chunk)));
  }
  if (crc != entry.crc) return std::unexpected(fmt::format("the data of {} does not match its CRC", entry.name));
  return out;
}

}  // namespace spokewright
