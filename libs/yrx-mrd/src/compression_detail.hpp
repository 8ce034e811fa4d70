#pragma once
// The envelope's inflate for the reader's own use: into a buffer whose growth does not zero-fill, since every
// byte kept is written by the stream.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace yrx_mrd::detail {

template <typename T>
struct DefaultInitAllocator {
  using value_type = T;
  DefaultInitAllocator() = default;
  template <typename U>
  DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept { std::allocator<T>{}.deallocate(p, n); }
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  friend bool operator==(const DefaultInitAllocator&, const DefaultInitAllocator&) { return true; }
};

using TreeBuffer = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;

// The input is in the compressed form (at least 4 bytes, beginning FF FF FF FF).
bool is_compressed(std::span<const std::uint8_t> bytes);

// decompress_payload of a compressed input, with the same checks and messages; and, since the result is read as
// a chunk tree, what is inflated is looked at as it is kept: once the first bytes decide the reader's answer
// (a root chunk that claims less than the tree is refused as soon as the reader has read as far as its answer),
// the rest of the stream is counted but not kept, and a stream as long as the header says answers that.
std::expected<TreeBuffer, std::string> inflate_envelope(std::span<const std::uint8_t> bytes);

}  // namespace yrx_mrd::detail
