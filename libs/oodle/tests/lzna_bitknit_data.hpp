#pragma once
// Sample data for the LZNA and BitKnit tests and benchmark: shapes that reach literals, short and long
// matches, recent distances and runs.
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace oodle_test {

// Words from a small vocabulary with numbers between them: text-like, with many repeats.
inline std::vector<std::uint8_t> text_like(std::size_t size, std::uint64_t seed = 1) {
  static const char* const kWords[] = {"rider",     "team",       "stage",    "climb",  "sprint", "jersey", "peloton",
                                       "breakaway", "time trial", "mountain", "points", "youth",  "the",    "of"};
  std::mt19937_64 rng(seed);
  std::vector<std::uint8_t> out;
  out.reserve(size + 16);
  while (out.size() < size) {
    const std::string word = kWords[rng() % std::size(kWords)];
    out.insert(out.end(), word.begin(), word.end());
    if (rng() % 4 == 0) {
      const std::string number = std::to_string(rng() % 1000);
      out.push_back(',');
      out.insert(out.end(), number.begin(), number.end());
    }
    out.push_back(rng() % 9 == 0 ? '\n' : ' ');
  }
  out.resize(size);
  return out;
}

inline std::vector<std::uint8_t> random_bytes(std::size_t size, std::uint64_t seed = 2, unsigned alphabet = 256) {
  std::mt19937_64 rng(seed);
  std::vector<std::uint8_t> out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng() % alphabet);
  return out;
}

// Records of 16-bit and 32-bit little-endian fields that drift slowly: the shape delta literals suit.
inline std::vector<std::uint8_t> records(std::size_t size, std::uint64_t seed = 3) {
  std::mt19937_64 rng(seed);
  std::vector<std::uint8_t> out(size);
  std::uint32_t a = 1000, b = 70000;
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    a += rng() % 3;
    b += rng() % 300;
    for (unsigned k = 0; k < 2; ++k) out[i + k] = static_cast<std::uint8_t>(a >> (8 * k));
    out[i + 2] = static_cast<std::uint8_t>(rng() % 4);
    out[i + 3] = 0;
    for (unsigned k = 0; k < 4; ++k) out[i + 4 + k] = static_cast<std::uint8_t>(b >> (8 * k));
  }
  return out;
}

}  // namespace oodle_test
