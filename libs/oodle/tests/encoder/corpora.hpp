/*
 * Makes test inputs in memory, from highly repetitive to incompressible. Each generator depends
 * only on its arguments, so a length and seed give the same bytes again on the same standard
 * library. Nothing is shared between calls, as the seeded ones build their own mt19937.
 */
#pragma once
// Seeded sample data for the entropy tests and benchmarks: zeros, English-like text, uniform random
// bytes, texture-like pixels (a smooth gradient with noise) and a few-symbol skewed alphabet.
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace oodle_test::encoder {

// Pairs sample bytes with a name to report them by.
struct Corpus {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

inline std::vector<std::uint8_t> zeros_corpus(std::size_t n) { return std::vector<std::uint8_t>(n, 0); }

inline std::vector<std::uint8_t> text_corpus(std::size_t n, std::uint32_t seed) {
  static const char* const kWords[] = {"the",   "rider", "team",    "stage",  "climb",  "sprint", "of",
                                       "and",   "a",     "to",      "race",   "jersey", "in",     "peloton",
                                       "break", "wind",  "descent", "finish", "time",   "gap",    "with"};
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> out;
  while (out.size() < n) {
    const std::string word = kWords[rng() % std::size(kWords)];
    out.insert(out.end(), word.begin(), word.end());
    // Of 16 equally likely values, three give a full stop, a comma or a newline and the other 13 a
    // space.
    const unsigned r = rng() % 16;
    out.push_back(r == 0 ? '.' : r == 1 ? ',' : r == 2 ? '\n' : ' ');
  }
  // The last word can run past n, so the text is cut to size and may end inside a word.
  out.resize(n);
  return out;
}

inline std::vector<std::uint8_t> random_corpus(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// RGBA pixels of a 64-pixel-wide gradient with a little noise; alpha is opaque.
inline std::vector<std::uint8_t> texture_corpus(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t pixel = i / 4, x = pixel % 64, y = pixel / 64;
    // Noise is -2 to 2 and is drawn for alpha bytes too. The colour values stay within 18 to 221,
    // so the cast to a byte never wraps.
    const int noise = static_cast<int>(rng() % 5) - 2;
    int v = 0;
    switch (i % 4) {
      case 0:
        v = static_cast<int>(x * 2 + 40) + noise;
        break;
      case 1:
        v = static_cast<int>((y * 3) % 200 + 20) + noise;
        break;
      case 2:
        v = 128 + noise;
        break;
      case 3:
        v = 255;
        break;
    }
    out[i] = static_cast<std::uint8_t>(v);
  }
  return out;
}

inline std::vector<std::uint8_t> few_symbols_corpus(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  static const std::uint8_t kSymbols[] = {'a', 'b', 'c', 'd', 0xF0};
  // The weights add up to 100, so they read as percentages.
  static const unsigned kWeights[] = {50, 25, 13, 8, 4};
  std::discrete_distribution<unsigned> pick(std::begin(kWeights), std::end(kWeights));
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) b = kSymbols[pick(rng)];
  return out;
}

}  // namespace oodle_test::encoder
