// The cooked-texture builder: mip sizes from the format table and where each placement puts the mip.
#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "fixtures/cooked_texture_fixtures.hpp"

namespace spokewright::fixtures {
namespace {

// Block-compressed sizes round each side up to whole 4×4 blocks: PF_DXT5 at 5×3 takes 2×1 blocks
// of 16 bytes, so 32, and PF_DXT1 at 1×1 still takes a full 8. PF_FloatRGBA expects 0 rather than
// a size.
TEST(CookedTextureFixtures, MipSizes) {
  struct Case {
    std::string_view format;
    std::uint32_t width, height;
    std::uint64_t size;
  };
  for (const Case& c :
       {Case{"PF_DXT1", 1, 1, 8}, Case{"PF_DXT5", 5, 3, 32}, Case{"PF_BC4", 8, 8, 32}, Case{"PF_G8", 3, 5, 15},
        Case{"PF_B8G8R8A8", 4096, 4096, 4096ull * 4096 * 4}, Case{"PF_FloatRGBA", 4, 4, 0}})
    EXPECT_EQ(texture_mip_size(c.format, c.width, c.height), c.size) << c.format;
}

TEST(CookedTextureFixtures, EachPlacementPutsTheMipWhereTheTableSays) {
  for (auto placement : {TexturePlacement::kInline, TexturePlacement::kBulk, TexturePlacement::kFallback}) {
    // One PF_G8 pixel makes a one-byte payload, so the single comparison of payload[0] below
    // covers all of it.
    CookedTextureSpec spec;
    spec.pixel_format = "PF_G8";
    spec.width = 1;
    spec.height = 1;
    spec.placement = placement;
    const auto files = build_cooked_texture(spec);
    ASSERT_EQ(files.payload.size(), 1u);
    const std::string_view uexp(reinterpret_cast<const char*>(files.uexp.data()), files.uexp.size());
    // Searches from the end because format names also occur earlier in the bytes as decoys.
    const std::size_t name = uexp.rfind("PF_G8");
    ASSERT_NE(name, std::string_view::npos);
    // Skips the five characters of PF_G8 and one byte after them; the offsets below count from
    // here.
    const std::size_t e = name + 6;
    EXPECT_GE(files.uexp.size(), e + 28);  // the fields are never cut off
    EXPECT_LT(uexp.find("PF_"), 16u);      // the first decoy
    EXPECT_NE(uexp.find("PF_FloatRGBA"), std::string_view::npos);
    const auto& holder = files.payload_in_bulk ? *files.ubulk : files.uexp;
    EXPECT_EQ(holder.at(files.payload_offset), files.payload[0]);
    // With the name at 100, e is 106: inline expects 134, fallback 118, which lies within the 28
    // bytes checked above; bulk counts from the start of ubulk instead.
    const std::uint64_t expected = placement == TexturePlacement::kInline ? e + 28
                                   : placement == TexturePlacement::kBulk ? spec.bulk_offset
                                                                          : e + 12;
    EXPECT_EQ(files.payload_offset, expected);
    EXPECT_EQ(files.payload_in_bulk, placement == TexturePlacement::kBulk);
    EXPECT_EQ(files.ubulk.has_value(), placement == TexturePlacement::kBulk);
  }
}

}  // namespace
}  // namespace spokewright::fixtures
