#pragma once
// The buffers the Oodle fuzz targets keep across runs. A fresh zero-filled allocation of several
// hundred KiB every run costs more in page faults and fills than the decode it is for; a kept buffer
// is reset only where a run can have written it. A run's span is taken at the buffer's end, so the
// heap's redzone behind the buffer still catches a write past the span, and the bytes before the span
// are poisoned while it is out.
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace oodle_fuzz {

class ReusedBuffer {
 public:
  explicit ReusedBuffer(std::size_t capacity, std::uint8_t fill = 0) : bytes_(capacity, fill), fill_(fill) {}

  // The last N bytes (at most the capacity), every one holding the fill byte. Every span ends at the
  // buffer's end, so what the runs since the last whole reset can have written is the largest span
  // taken since then. Only its part inside this span is reset: a run's reset costs at most its own
  // span, and the dirty rest stays poisoned until a later span covers it.
  std::span<std::uint8_t> take(std::size_t n) {
    std::uint8_t* const end = bytes_.data() + bytes_.size();
    ASAN_UNPOISON_MEMORY_REGION(bytes_.data(), bytes_.size());
    const std::size_t reset = std::min(n, dirty_);
    std::memset(end - reset, fill_, reset);
    ASAN_POISON_MEMORY_REGION(bytes_.data(), bytes_.size() - n);
    dirty_ = std::max(dirty_, n);
    return {end - n, n};
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint8_t fill_;
  // The bytes at the end that may differ from the fill.
  std::size_t dirty_ = 0;
};

// Scratch A and B of a Kraken-family decode, each its own allocation so that a write past either is
// caught. A codec may write anywhere in them, so a pair that a decode was handed is reset whole.
class ReusedScratch {
 public:
  explicit ReusedScratch(std::size_t each) : a_(each), b_(each) {}

  std::span<std::uint8_t> a() { return a_; }
  std::span<std::uint8_t> b() { return b_; }
  // After a decode: HANDED_OUT says whether it was given the pair.
  void reset_if(bool handed_out) {
    if (!handed_out) return;
    std::memset(a_.data(), 0, a_.size());
    std::memset(b_.data(), 0, b_.size());
  }

 private:
  std::vector<std::uint8_t> a_, b_;
};

}  // namespace oodle_fuzz
