/*
 * Shrinks a buffer to the 2 MiB boundaries inside it and advises the kernel about that part.
 */
#include "platform/memory.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace spokewright {

void advise_huge_pages(void* data, std::size_t size) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // Start rounds up, end rounds down: 3 MiB to 9 MiB leaves 4 to 8.
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + size) & ~(kHugePage - 1);
  if (data == nullptr || size < kHugePage || last <= first) return;
  ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace spokewright
