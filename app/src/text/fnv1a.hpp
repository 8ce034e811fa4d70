#pragma once
// The 64-bit FNV-1a hash (offset basis 0xcbf29ce484222325, prime 0x100000001b3): a fingerprint of
// bytes that names files and detects changes, never a guard against someone choosing the bytes.
#include <cstdint>
#include <span>
#include <string_view>

namespace spokewright {

inline constexpr std::uint64_t kFnv1a64OffsetBasis = 0xcbf29ce484222325ull;
inline constexpr std::uint64_t kFnv1a64Prime = 0x100000001b3ull;

// Continues HASH over BYTES, so a caller can feed the bytes piece by piece.
constexpr std::uint64_t fnv1a64(std::string_view bytes, std::uint64_t hash = kFnv1a64OffsetBasis) {
  for (char c : bytes) hash = (hash ^ static_cast<std::uint8_t>(c)) * kFnv1a64Prime;
  return hash;
}

inline std::uint64_t fnv1a64(std::span<const std::uint8_t> bytes, std::uint64_t hash = kFnv1a64OffsetBasis) {
  for (std::uint8_t b : bytes) hash = (hash ^ b) * kFnv1a64Prime;
  return hash;
}

}  // namespace spokewright
