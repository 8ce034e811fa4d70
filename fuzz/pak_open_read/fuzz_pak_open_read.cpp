// Opens the input as a PAK archive from memory, lists it and reads every entry.
#include <cstddef>
#include <cstdint>
#include <span>

#include "pak/pak.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  pak::MemoryStream stream(bytes);
  auto archive = pak::open_pak_archive(stream);
  if (!archive) return 0;
  (void)pak::used_compression_methods(*archive);
  for (const auto& path : pak::list_pak_files(*archive)) {
    // Entries may honestly claim up to the library's cap; past a few MiB that only costs fuzz time.
    if (archive->entries.at(path).uncompressed_size > (std::uint64_t{16} << 20)) continue;
    (void)pak::read_pak_file(*archive, stream, path);
  }
  return 0;
}
