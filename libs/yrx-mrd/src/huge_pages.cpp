#include "huge_pages.hpp"

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif

#include <cstdint>

namespace yrx_mrd::detail {

HugePageRange whole_huge_pages(std::uintptr_t begin, std::size_t size) {
  constexpr std::uintptr_t kMask = kHugePageSize - 1;
  // A range that would reach past the top of the address space has no pages to offer.
  if (size < kHugePageSize || begin > UINTPTR_MAX - size || begin + size - 1 > UINTPTR_MAX - kMask) return {};
  const std::uintptr_t first = (begin + kMask) & ~kMask;
  const std::uintptr_t last = (begin + size) & ~kMask;
  if (last <= first) return {};
  return {first, last};
}

void advise_huge_pages(const void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
  if (data == nullptr) return;
  const HugePageRange pages = whole_huge_pages(reinterpret_cast<std::uintptr_t>(data), size);
  if (pages.first == pages.last) return;
  ::madvise(reinterpret_cast<void*>(pages.first), pages.last - pages.first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace yrx_mrd::detail
