// The store client's library list is a file any program can write: outside input to its line reader.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/store_client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n';
  const auto folders = spokewright::read_steam_library_folders(text);
  // At most one folder per line, each within one line and no longer than the text.
  if (folders.size() > lines) std::abort();
  for (const auto& folder : folders) {
    if (folder.size() > size || folder.find('\n') != std::string::npos) std::abort();
  }
  return 0;
}
