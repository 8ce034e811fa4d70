// A mod package is a file the user may hand us from anywhere: the zip reader on arbitrary bytes.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "assets/zip_archive.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  spokewright::MemoryZipSource source(std::span(data, size));
  auto zip = spokewright::ZipReader::open(source);
  if (!zip) return 0;
  for (const auto& entry : zip->entries()) {
    auto opened = zip->open_entry(entry);
    if (!opened) continue;
    // The cap keeps a forged size from allocating; what comes back is exactly the recorded size.
    auto bytes = zip->read_entry(*opened, 1u << 20);
    if (bytes && bytes->size() != entry.size) std::abort();
  }
  return 0;
}
