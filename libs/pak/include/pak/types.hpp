#pragma once
// The values every PAK operation shares: versions, compression methods, entries, the archive
// description and the error type.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pak {

// In the order the archive versions were introduced; code compares versions by this order.
enum class PakVersion : std::uint8_t { V0, V1, V2, V3, V4, V5, V6, V7, V8A, V8B, V9, V10, V11 };

inline constexpr std::array<PakVersion, 13> kAllPakVersions = {
    PakVersion::V0, PakVersion::V1,  PakVersion::V2,  PakVersion::V3, PakVersion::V4,  PakVersion::V5, PakVersion::V6,
    PakVersion::V7, PakVersion::V8A, PakVersion::V8B, PakVersion::V9, PakVersion::V10, PakVersion::V11};

// The number stored in the footer.
enum class PakMajorVersion : std::uint32_t {
  Unknown = 0,
  Initial = 1,
  NoTimestamps = 2,
  CompressionEncryption = 3,
  IndexEncryption = 4,
  RelativeChunkOffsets = 5,
  DeleteRecords = 6,
  EncryptionKeyGuid = 7,
  FNameBasedCompression = 8,
  FrozenIndex = 9,
  PathHashIndex = 10,
  Fnv64BugFix = 11,
};

enum class CompressionMethod : std::uint8_t { Zlib = 0, Gzip = 1, Oodle = 2, Zstd = 3, LZ4 = 4 };

constexpr bool at_least(PakVersion version, PakVersion floor) {
  return static_cast<std::uint8_t>(version) >= static_cast<std::uint8_t>(floor);
}

std::string_view format_pak_version(PakVersion version);
PakMajorVersion major_version_of(PakVersion version);
std::string_view major_version_name(PakMajorVersion major);
std::string_view compression_method_name(CompressionMethod method);
// Footer length in bytes.
std::uint64_t footer_size(PakVersion version);

using Sha1Digest = std::array<std::uint8_t, 20>;

// Byte range of one compressed block: absolute before V5, relative to the entry's offset from V5 on.
struct CompressionBlock {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const CompressionBlock&) const = default;
};

struct PakEntry {
  std::uint64_t offset = 0;  // position of the in-data record; the stored bytes follow it
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::optional<std::uint32_t> compression_slot;  // index into PakArchive::compression_slots
  std::optional<std::uint64_t> timestamp;         // V1 records only
  std::optional<Sha1Digest> hash;                 // absent for entries decoded from compact records
  std::optional<std::vector<CompressionBlock>> blocks;
  std::uint8_t flags = 0;  // bit 0: encrypted
  std::uint32_t block_size = 0;

  bool encrypted() const { return (flags & 1u) != 0; }
  bool operator==(const PakEntry&) const = default;
};

// Ordered by the bytes of the path; looked up by string_view without a copy.
using PakEntryMap = std::map<std::string, PakEntry, std::less<>>;

struct PakArchive {
  PakVersion version = PakVersion::V11;
  std::string mount_point;
  std::optional<std::uint64_t> path_hash_seed;  // V10 and later
  PakEntryMap entries;
  std::vector<std::optional<CompressionMethod>> compression_slots;
};

enum class PakErrorKind : std::uint8_t {
  IoFailure,
  NotBoolean,
  BadMagic,
  MajorVersionMismatch,
  EncryptedData,
  NoVersionFits,
  EntryNotFound,
  BlockDecodeFailed,
  OodleUnavailable,
  Utf16Failure,
  Message,
};

class PakError {
 public:
  static PakError io(std::string cause);
  // A failed system call: strerror(code) + " (os error N)", and the code kept for the caller.
  static PakError os(int code);
  static PakError end_of_data();
  static PakError not_boolean(std::uint8_t byte);
  static PakError bad_magic(std::uint32_t found);
  static PakError major_version_mismatch(PakMajorVersion expected, PakMajorVersion found);
  static PakError encrypted_data();
  static PakError no_version_fits(std::string log);
  static PakError entry_not_found(std::string path);
  static PakError block_decode_failed(CompressionMethod method);
  static PakError oodle_unavailable();
  static PakError utf16_failure();
  static PakError message(std::string text);

  PakErrorKind kind() const { return kind_; }
  // The errno of an error made by `os`; 0 for every other error.
  int os_error_code() const { return kind_ == PakErrorKind::IoFailure ? static_cast<int>(number_) : 0; }
  // The display form shown to the user.
  std::string text() const;

 private:
  PakErrorKind kind_ = PakErrorKind::Message;
  std::string detail_;  // stream error, attempt log, path or message
  std::uint32_t number_ = 0;
  PakMajorVersion expected_ = PakMajorVersion::Unknown;
  PakMajorVersion found_ = PakMajorVersion::Unknown;
  CompressionMethod method_ = CompressionMethod::Zlib;
};

template <class T>
using PakResult = std::expected<T, PakError>;

// Largest entry we unpack or read whole into memory; also bounds what an inflater may produce.
inline constexpr std::uint64_t kMaxEntrySize = std::uint64_t{1} << 30;

// Largest index, path-hash index or full directory index read into memory. A game archive of many
// gigabytes lists its files in a few megabytes; a footer or index that claims more is damaged, and
// reading that much would take minutes and gigabytes before the damage showed.
inline constexpr std::uint64_t kMaxIndexSize = std::uint64_t{256} << 20;

}  // namespace pak
