#pragma once
// An in-memory sink for the zip writer whose positions may start anywhere, so offsets near the 32-bit
// limits can be reached without writing gigabytes.
#include <cstdint>
#include <span>
#include <vector>

#include "assets/zip_archive.hpp"

namespace spokewright::testing {

class MemoryZipSink final : public ZipSink {
 public:
  explicit MemoryZipSink(std::uint64_t base = 0) : base_(base) {}
  std::expected<void, OsError> write(std::span<const std::uint8_t> bytes) override {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return {};
  }
  std::expected<void, OsError> patch(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    if (offset < base_ || offset - base_ + bytes.size() > bytes_.size()) return std::unexpected(OsError{EINVAL});
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset - base_));
    return {};
  }
  std::uint64_t position() const override { return base_ + bytes_.size(); }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::uint64_t base_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace spokewright::testing
