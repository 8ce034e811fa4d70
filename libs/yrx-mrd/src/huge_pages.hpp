#pragma once
// Large buffers of a read backed by 2 MiB pages: on a fresh buffer each 4 KiB page costs a fault, which on
// virtual machines costs far more than writing the page, so a model of hundreds of megabytes would
// otherwise pay mostly for faults.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace yrx_mrd::detail {

inline constexpr std::uintptr_t kHugePageSize = std::uintptr_t{2} << 20;

// The whole 2 MiB pages inside [BEGIN, BEGIN + SIZE) as [first, last); empty (first == last) when there is none.
struct HugePageRange {
  std::uintptr_t first = 0;
  std::uintptr_t last = 0;
  bool operator==(const HugePageRange&) const = default;
};
HugePageRange whole_huge_pages(std::uintptr_t begin, std::size_t size);

// Asks for the whole 2 MiB pages inside [DATA, DATA + SIZE) to be backed by huge pages when first touched.
// Only whole pages inside the range are asked for, so no memory outside the buffer becomes resident.
// Best effort: nothing happens for a buffer too small to hold such a page, or where the kernel declines.
void advise_huge_pages(const void* data, std::size_t size);

// Reserves room for N elements (untouched) and advises it, so the pages the elements fill are huge pages.
template <typename T, typename Allocator>
void reserve_advised(std::vector<T, Allocator>& v, std::size_t n) {
  v.reserve(n);
  advise_huge_pages(v.data(), v.capacity() * sizeof(T));
}

}  // namespace yrx_mrd::detail
