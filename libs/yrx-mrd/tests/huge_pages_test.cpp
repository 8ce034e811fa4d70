#include "../src/huge_pages.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace yrx_mrd::detail {
namespace {

constexpr std::uintptr_t kPage = kHugePageSize;

// Only pages wholly inside the buffer may be advised: a page that reaches past either end would make memory
// resident that the buffer never touches.
TEST(WholeHugePages, StayInsideTheBuffer) {
  struct Case {
    const char* name;
    std::uintptr_t begin;
    std::size_t size;
    HugePageRange expected;
  };
  const Case cases[] = {
      {"smaller than a page", 10 * kPage, kPage - 1, {}},
      {"exactly one aligned page", 10 * kPage, kPage, {10 * kPage, 11 * kPage}},
      {"one page, unaligned: no whole page", 10 * kPage + 16, kPage, {}},
      {"unaligned, spans two boundaries", 10 * kPage + 16, 2 * kPage, {11 * kPage, 12 * kPage}},
      {"ends one byte short of a boundary", 10 * kPage, 2 * kPage - 1, {10 * kPage, 11 * kPage}},
      {"starts one byte after a boundary", 10 * kPage + 1, 3 * kPage, {11 * kPage, 13 * kPage}},
      {"at the top of the address space", UINTPTR_MAX - 3 * kPage + 2, 3 * kPage, {}},
      {"size that would wrap around", 10 * kPage, SIZE_MAX, {}},
  };
  for (const Case& c : cases) {
    const HugePageRange got = whole_huge_pages(c.begin, c.size);
    EXPECT_EQ(got, c.expected) << c.name;
    if (got.first != got.last) {
      EXPECT_GE(got.first, c.begin) << c.name;
      EXPECT_LE(got.last, c.begin + c.size) << c.name;
    }
  }
}

}  // namespace
}  // namespace yrx_mrd::detail
