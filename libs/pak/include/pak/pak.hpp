#pragma once
// Reading and writing PAK archives of every version from V0 to V11.
//
//   auto stream = pak::FileStream::open(path);            // or pak::MemoryStream(bytes)
//   auto archive = pak::open_pak_archive(*stream);
//   auto bytes = pak::read_pak_file(*archive, *stream, "Game/Content/T.uexp");
//
//   pak::MemorySink sink;
//   pak::PakArchiveWriter writer(pak::new_pak_archive(PakVersion::V11, "../../../", seed), sink);
//   pak::add_pak_file(writer, "Game/Content/T.uexp", data);
//   pak::finish_pak_archive(std::move(writer));
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pak/format.hpp"
#include "pak/io.hpp"
#include "pak/types.hpp"

namespace pak {

// Tries every version's footer from V11 down to V0 and returns the first that fits. A footer that marks
// the index encrypted ends its attempt before the index is read; an index, path-hash index or full
// directory index larger than kMaxIndexSize ends it before anything of that size is read.
PakResult<PakArchive> open_pak_archive(PakStream& stream);

// The unpacked bytes of the entry at PATH (compared byte for byte).
PakResult<std::vector<std::uint8_t>> read_pak_file(const PakArchive& archive, PakStream& stream, std::string_view path);
// Appends ENTRY's unpacked bytes to OUTPUT; on failure OUTPUT may hold part of them.
PakResult<void> read_entry_data(const PakArchive& archive, const PakEntry& entry, PakStream& stream,
                                std::vector<std::uint8_t>& output);

std::vector<std::string> list_pak_files(const PakArchive& archive);
std::vector<CompressionMethod> used_compression_methods(const PakArchive& archive);

// --- writer ---------------------------------------------------------------------------------

PakArchive new_pak_archive(PakVersion version, std::string mount_point, std::optional<std::uint64_t> path_hash_seed);

// The output must be positioned at the start of the archive; it must outlive the writer.
class PakArchiveWriter {
 public:
  PakArchiveWriter(PakArchive archive, PakSink& output, std::vector<CompressionMethod> allowed_methods = {})
      : archive_(std::move(archive)), output_(&output), allowed_methods_(std::move(allowed_methods)) {}

  const PakArchive& archive() const { return archive_; }

 private:
  friend PakResult<void> add_pak_file(PakArchiveWriter&, std::string_view, std::span<const std::uint8_t>);
  friend PakResult<void> add_pak_file(PakArchiveWriter&, std::string_view, std::span<const std::uint8_t>,
                                      std::span<const CompressionMethod>);
  friend PakResult<void> finish_pak_archive(PakArchiveWriter&&);
  PakArchive archive_;
  PakSink* output_;
  std::vector<CompressionMethod> allowed_methods_;
  bool finished_ = false;
};

// Stores DATA (compressed with the first allowed method, if any) and indexes it under PATH; a path
// added twice keeps the later entry.
PakResult<void> add_pak_file(PakArchiveWriter& writer, std::string_view path, std::span<const std::uint8_t> data);
// The same with this entry's own methods in place of the writer's (none: stored as it is).
PakResult<void> add_pak_file(PakArchiveWriter& writer, std::string_view path, std::span<const std::uint8_t> data,
                             std::span<const CompressionMethod> methods);
// Writes the index, the auxiliary indexes of V10 and later, and the footer, then flushes the output.
PakResult<void> finish_pak_archive(PakArchiveWriter&& writer);

}  // namespace pak
