#pragma once
// Hints to the kernel about large buffers.
#include <cstddef>

namespace spokewright {

// Asks for the whole 2 MiB pages inside [DATA, DATA + SIZE) to be backed by huge pages when first
// touched, so that a buffer of tens of megabytes costs a few page faults and TLB entries instead of
// thousands. Best effort: nothing happens for a buffer too small to hold such a page, or where the
// kernel declines.
void advise_huge_pages(void* data, std::size_t size);

}  // namespace spokewright
