#pragma once
// Tests drop interesting inputs here so the fuzz run starts from real shapes, not from nothing.
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>

namespace spokewright_test {

// Writes BYTES as seed NAME for fuzz target TARGET; a no-op when the corpus folder is not configured.
inline void write_seed(std::string_view target, std::string_view name, std::span<const std::uint8_t> bytes) {
  const char* root = std::getenv("SPOKEWRIGHT_CORPUS_DIR");
  if (root == nullptr || *root == '\0') return;
  std::filesystem::path dir = std::filesystem::path(root) / std::string(target);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return;
  std::ofstream out(dir / std::string(name), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A fresh, empty folder under the system temp folder, removed when the object goes away.
class TempDir {
 public:
  TempDir() {
    auto base = std::filesystem::temp_directory_path();
    for (unsigned attempt = 0;; ++attempt) {
      path_ = base / ("spokewright-test-" + std::to_string(::getpid()) + "-" + std::to_string(attempt) + "-" +
                      std::to_string(counter()++));
      std::error_code ec;
      if (std::filesystem::create_directory(path_, ec)) break;
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / std::string(name); }

 private:
  static std::atomic<unsigned>& counter() {
    static std::atomic<unsigned> value{0};
    return value;
  }
  std::filesystem::path path_;
};

}  // namespace spokewright_test
