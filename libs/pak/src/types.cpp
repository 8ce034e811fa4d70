/*
 * Maps pak versions, major versions and compression methods to names and sizes, and builds and
 * prints the library's errors. A PakError is made by a named factory that sets the kind and the
 * fields this kind needs; text later switches on the kind and reads those same fields. A new kind
 * therefore needs both a factory and a case in text. The name tables are indexed by enumerator
 * value, so their order must follow the enums.
 */
#include <cstring>

#include <fmt/format.h>

#include "pak/types.hpp"

namespace pak {

std::string_view format_pak_version(PakVersion version) {
  static constexpr std::string_view kNames[] = {"V0", "V1",  "V2",  "V3", "V4",  "V5", "V6",
                                                "V7", "V8A", "V8B", "V9", "V10", "V11"};
  // No bounds check: version must be a real enumerator, and a new one needs its name at the
  // matching place in the table.
  return kNames[static_cast<std::size_t>(version)];
}

// V8A and V8B share one major version, so from V9 on the enumerator runs one ahead of the major
// number and needs an explicit case. V9, for instance, is at place 10 in the version names, while
// FrozenIndex is at place 9 in the major names.
PakMajorVersion major_version_of(PakVersion version) {
  switch (version) {
    case PakVersion::V8A:
    case PakVersion::V8B:
      return PakMajorVersion::FNameBasedCompression;
    case PakVersion::V9:
      return PakMajorVersion::FrozenIndex;
    case PakVersion::V10:
      return PakMajorVersion::PathHashIndex;
    case PakVersion::V11:
      return PakMajorVersion::Fnv64BugFix;
    default:
      // Up to V7 both enums use the same number, so a plain cast is enough.
      return static_cast<PakMajorVersion>(static_cast<std::uint32_t>(version));
  }
}

std::string_view major_version_name(PakMajorVersion major) {
  static constexpr std::string_view kNames[] = {"Unknown",
                                                "Initial",
                                                "NoTimestamps",
                                                "CompressionEncryption",
                                                "IndexEncryption",
                                                "RelativeChunkOffsets",
                                                "DeleteRecords",
                                                "EncryptionKeyGuid",
                                                "FNameBasedCompression",
                                                "FrozenIndex",
                                                "PathHashIndex",
                                                "Fnv64BugFix"};
  const auto index = static_cast<std::size_t>(major);
  // Bounds are checked here, unlike in the other two tables, so an unlisted number still gives a
  // printable name.
  return index < std::size(kNames) ? kNames[index] : std::string_view("Unknown");
}

std::string_view compression_method_name(CompressionMethod method) {
  static constexpr std::string_view kNames[] = {"Zlib", "Gzip", "Oodle", "Zstd", "LZ4"};
  return kNames[static_cast<std::size_t>(method)];
}

// The sizes follow the fields that footer_bytes writes. Magic, major version, index offset, index
// size and SHA-1 make 4 + 4 + 8 + 8 + 20 = 44; V4 adds a flag byte for 45, and V7 adds 16 bytes
// for 61.
std::uint64_t footer_size(PakVersion version) {
  switch (version) {
    case PakVersion::V0:
    case PakVersion::V1:
    case PakVersion::V2:
    case PakVersion::V3:
      return 44;
    case PakVersion::V4:
    case PakVersion::V5:
    case PakVersion::V6:
      return 45;
    case PakVersion::V7:
      return 61;
    case PakVersion::V8A:
      // Adds four compression names of 32 bytes: 61 + 128 = 189.
      return 189;
    case PakVersion::V9:
      // Five names make 61 + 160 = 221, and V9 alone has one more flag byte.
      return 222;
    case PakVersion::V8B:
    case PakVersion::V10:
    case PakVersion::V11:
      return 221;
  }
  return 0;
}

PakError PakError::io(std::string cause) {
  PakError e;
  e.kind_ = PakErrorKind::IoFailure;
  e.detail_ = std::move(cause);
  return e;
}
// The code goes into the message and is also kept in number_, so it survives apart from the
// system's wording.
PakError PakError::os(int code) {
  PakError e = io(fmt::format("{} (os error {})", std::strerror(code), code));
  e.number_ = static_cast<std::uint32_t>(code);
  return e;
}
// Shares the IoFailure kind with other I/O errors, so only the detail text tells a short read
// apart.
PakError PakError::end_of_data() { return io("failed to fill whole buffer"); }
PakError PakError::not_boolean(std::uint8_t byte) {
  PakError e;
  e.kind_ = PakErrorKind::NotBoolean;
  e.number_ = byte;
  return e;
}
PakError PakError::bad_magic(std::uint32_t found) {
  PakError e;
  e.kind_ = PakErrorKind::BadMagic;
  e.number_ = found;
  return e;
}
// Both parameters have the same type, so swapped arguments would compile and yield a misleading
// message.
PakError PakError::major_version_mismatch(PakMajorVersion expected, PakMajorVersion found) {
  PakError e;
  e.kind_ = PakErrorKind::MajorVersionMismatch;
  e.expected_ = expected;
  e.found_ = found;
  return e;
}
PakError PakError::encrypted_data() {
  PakError e;
  e.kind_ = PakErrorKind::EncryptedData;
  return e;
}
PakError PakError::no_version_fits(std::string log) {
  PakError e;
  e.kind_ = PakErrorKind::NoVersionFits;
  e.detail_ = std::move(log);
  return e;
}
PakError PakError::entry_not_found(std::string path) {
  PakError e;
  e.kind_ = PakErrorKind::EntryNotFound;
  e.detail_ = std::move(path);
  return e;
}
PakError PakError::block_decode_failed(CompressionMethod method) {
  PakError e;
  e.kind_ = PakErrorKind::BlockDecodeFailed;
  e.method_ = method;
  return e;
}
PakError PakError::oodle_unavailable() {
  PakError e;
  e.kind_ = PakErrorKind::OodleUnavailable;
  return e;
}
PakError PakError::utf16_failure() {
  PakError e;
  e.kind_ = PakErrorKind::Utf16Failure;
  return e;
}
PakError PakError::message(std::string text) {
  PakError e;
  e.kind_ = PakErrorKind::Message;
  e.detail_ = std::move(text);
  return e;
}

std::string PakError::text() const {
  switch (kind_) {
    case PakErrorKind::IoFailure:
      return "io error: " + detail_;
    case PakErrorKind::NotBoolean:
      return fmt::format("got {}, which is not a boolean", number_);
    case PakErrorKind::BadMagic:
      return fmt::format("found magic of {:#x} instead of {:#x}", number_, 0x5A6F12E1u);
    case PakErrorKind::MajorVersionMismatch:
      return fmt::format("used version {} but pak is version {}", major_version_name(expected_),
                         major_version_name(found_));
    case PakErrorKind::EncryptedData:
      return "enable the encryption feature to read encrypted paks";
    case PakErrorKind::NoVersionFits:
      // The log is put directly before the sentence, so it must bring its own line break or
      // separator.
      return detail_ + "No pak version fits: the archive's version is unsupported or the archive is encrypted.";
    case PakErrorKind::EntryNotFound:
      return "No entry found at " + detail_;
    case PakErrorKind::BlockDecodeFailed:
      return std::string(compression_method_name(method_)) + " decompression failed";
    case PakErrorKind::OodleUnavailable:
      return "Oodle loader error: Oodle compression is unavailable; the built-in decoder is read-only";
    case PakErrorKind::Utf16Failure:
      return "utf16 conversion: invalid utf-16: lone surrogate found";
    case PakErrorKind::Message:
      // Shown as given, with no prefix, so the caller's text has to stand on its own.
      return detail_;
  }
  // Reached only if kind_ holds a value outside the cases above.
  return detail_;
}

}  // namespace pak
