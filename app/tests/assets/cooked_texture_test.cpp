// The scan for a texture's top mip in .uexp and .ubulk bytes, case by case over the builder's files and
// hand-made edits of them. Every small case is also a seed of the cooked_texture fuzz target.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <spokewright_test/seed_corpus.hpp>

#include "assets/cooked_texture.hpp"
#include "cooked_texture_seed.hpp"
#include "fixtures/cooked_texture_fixtures.hpp"

namespace spokewright {
namespace {

using fixtures::build_cooked_texture;
using fixtures::CookedTextureFiles;
using fixtures::CookedTextureSpec;
using fixtures::TextureBytes;
using fixtures::TexturePlacement;

// Stores the value as four little-endian bytes. The cast to unsigned keeps the shifts plain for
// negative values, so -2 becomes FE FF FF FF, and at() throws if the four bytes would run past the
// end.
void put_i32(TextureBytes& bytes, std::size_t at, std::int32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes.at(at + i) = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * i));
}

std::expected<CookedTexture, std::string> scan(const TextureBytes& uexp, const std::optional<TextureBytes>& ubulk) {
  std::optional<std::span<const std::uint8_t>> bulk;
  // An absent .ubulk stays nullopt, which the scan can tell apart from one that is present but
  // empty.
  if (ubulk) bulk = *ubulk;
  return find_cooked_texture(uexp, bulk);
}

// Fields not set here keep the builder's defaults; a case that needs an odd flag, size or offset
// changes the returned spec before building.
CookedTextureSpec spec_of(std::string format, std::uint32_t width, std::uint32_t height,
                          TexturePlacement placement = TexturePlacement::kInline) {
  CookedTextureSpec spec;
  spec.pixel_format = std::move(format);
  spec.width = width;
  spec.height = height;
  spec.placement = placement;
  return spec;
}

// What a case hands the scan and what it must find: the builder's own answer unless EXPECT changes it.
struct Scanned {
  TextureBytes uexp;
  std::optional<TextureBytes> ubulk;
  // When false, the result fields below keep their defaults and the tests do not look at them.
  bool accepted = true;
  std::string pixel_format;
  std::uint32_t width = 0, height = 0;
  bool in_bulk = false;
  // Counted from the start of the .ubulk when in_bulk is set, otherwise from the start of the
  // .uexp.
  std::uint64_t offset = 0;
  TextureBytes payload;
};

// Takes the expected answer from the builder's own record of where it put the mip, so no offset is
// worked out by hand in the cases.
Scanned as_built(const CookedTextureSpec& spec) {
  CookedTextureFiles files = build_cooked_texture(spec);
  return {files.uexp,           files.ubulk,  true, spec.pixel_format, spec.width, spec.height, files.payload_in_bulk,
          files.payload_offset, files.payload};
}

// There is no expected reason to give, because each refusal in the list has to end in the same
// error text.
Scanned rejected(TextureBytes uexp, std::optional<TextureBytes> ubulk = std::nullopt) {
  Scanned s;
  s.uexp = std::move(uexp);
  s.ubulk = std::move(ubulk);
  s.accepted = false;
  return s;
}

// The mip of a texture whose fields are those of SPEC, found at E + 12 of its .uexp.
Scanned at_fallback(const CookedTextureSpec& spec, std::optional<TextureBytes> ubulk) {
  CookedTextureFiles files = build_cooked_texture(spec);
  // The builder's payload serves just for its length here. The expected bytes are whatever lies at
  // E + 12 of the .uexp, since with kBulk the payload itself went to the .ubulk. The .uexp must
  // reach at least E + 12 plus that length, or the copy below would read past its end.
  const std::uint64_t mip = files.payload.size();
  const auto first = files.uexp.begin() + static_cast<std::ptrdiff_t>(files.e + 12);
  return {files.uexp,
          std::move(ubulk),
          true,
          spec.pixel_format,
          spec.width,
          spec.height,
          false,
          files.e + 12,
          TextureBytes(first, first + static_cast<std::ptrdiff_t>(mip))};
}

struct Case {
  // Doubles as the trace label and as the name of the fuzz seed, so it should be unique in the
  // list.
  const char* name;
  std::function<Scanned()> make;
};

// Both tests that loop over the cases share this list. A case added here is checked for its
// result, written as a seed, and compared between the copying and the locating scan.
const std::vector<Case>& cases() {
  static const std::vector<Case> list = {
      // A "PF_" within the first 16 bytes and a PF_FloatRGBA with plausible fields come first.
      {"decoys_then_bgra_inline", [] { return as_built(spec_of("PF_B8G8R8A8", 4, 4)); }},
      {"float_rgba_then_dxt1", [] { return as_built(spec_of("PF_DXT1", 8, 4)); }},
      {"long_name_then_g8",
       [] {
         auto spec = spec_of("PF_G8", 3, 2);
         spec.long_name_decoy = true;
         return as_built(spec);
       }},
      {"no_decoys_r8g8b8a8",
       [] {
         auto spec = spec_of("PF_R8G8B8A8", 2, 3);
         spec.decoys = false;  // the name at exactly p = 16
         return as_built(spec);
       }},
      {"dxt1_1x1_one_block", [] { return as_built(spec_of("PF_DXT1", 1, 1)); }},
      {"dxt5_5x3_two_blocks", [] { return as_built(spec_of("PF_DXT5", 5, 3)); }},
      {"bc7_in_bulk",
       [] {
         auto spec = spec_of("PF_BC7", 9, 5, TexturePlacement::kBulk);
         // 9 × 5 pixels are 3 × 2 blocks of 16 bytes, so the 96-byte mip starts at byte 3 of the
         // .ubulk and shows that the stored offset needs no alignment.
         spec.bulk_offset = 3;
         return as_built(spec);
       }},
      {"bc5_inline", [] { return as_built(spec_of("PF_BC5", 7, 7)); }},
      {"name_at_15_is_too_early",
       [] {
         auto files = build_cooked_texture(spec_of("PF_G8", 1, 1));
         // Drops just enough leading bytes to leave the name at position 15, one short of the
         // first position the scan accepts (see no_decoys_r8g8b8a8).
         TextureBytes uexp(files.uexp.begin() + static_cast<std::ptrdiff_t>(files.name_at - 15), files.uexp.end());
         return rejected(std::move(uexp));
       }},
      {"inline_cut_short",
       [] {
         auto spec = spec_of("PF_B8G8R8A8", 4, 4);
         // The mip needs 4 × 4 pixels × 4 bytes = 64 bytes, so a single missing byte must be
         // enough for a refusal.
         spec.cut_payload = 1;
         return rejected(build_cooked_texture(spec).uexp);
       }},
      {"inline_too_long_then_a_good_one",
       [] {
         // The first texture claims 1000 × 1000 pixels that the file cannot hold: no fallback for inline
         // data, and the scan goes on to the second texture.
         auto first = build_cooked_texture(spec_of("PF_B8G8R8A8", 2, 2));
         // The width lies 16 bytes before the name and the height 12 bytes before it, both as
         // 32-bit little-endian integers.
         put_i32(first.uexp, first.name_at - 16, 1000);
         put_i32(first.uexp, first.name_at - 12, 1000);
         put_i32(first.uexp, first.e + 16, 4'000'000);  // a stored size that covers the claimed mip
         Scanned second = as_built(spec_of("PF_G8", 2, 2));
         // The second texture now sits behind the whole first file, so its expected offset moves
         // by that file's length.
         second.offset += first.uexp.size();
         second.uexp.insert(second.uexp.begin(), first.uexp.begin(), first.uexp.end());
         return second;
       }},
      {"flags_0_no_ubulk_takes_e_plus_12",
       [] {
         auto spec = spec_of("PF_G8", 2, 2, TexturePlacement::kBulk);
         // With flags 0 and no usable stored placement, the scan turns to the bytes at E + 12. The
         // case flags_not_0_no_ubulk differs in the flags and is refused.
         spec.bulk_flags = 0;
         return at_fallback(spec, std::nullopt);
       }},
      {"fallback_layout", [] { return as_built(spec_of("PF_DXT1", 4, 4, TexturePlacement::kFallback)); }},
      {"flags_not_0_no_ubulk",
       [] { return rejected(build_cooked_texture(spec_of("PF_G8", 2, 2, TexturePlacement::kBulk)).uexp); }},
      {"stored_size_below_mip_goes_to_the_fallback",
       [] {
         auto spec = spec_of("PF_G8", 2, 2, TexturePlacement::kBulk);
         spec.bulk_flags = 0;
         // A 2 × 2 PF_G8 mip takes 4 bytes, so a stored size of 3 cannot hold it. The .ubulk is
         // handed over as well, to show that its presence does not stop the fallback.
         spec.stored_size = 3;
         return at_fallback(spec, build_cooked_texture(spec).ubulk);
       }},
      {"stored_size_below_mip_inline_flags",
       [] {
         auto spec = spec_of("PF_G8", 2, 2);
         // The same short size as in the case before, but with the flags of inline data, for which
         // there is no fallback.
         spec.stored_size = 3;
         return rejected(build_cooked_texture(spec).uexp);
       }},
      {"bulk_offset_past_the_ubulk",
       [] {
         auto spec = spec_of("PF_G8", 2, 2, TexturePlacement::kBulk);
         // 17 + 4 = 21 passes the end of the 20 bytes by one, and the flags are not 0, so nothing
         // else is tried.
         spec.stored_bulk_offset = 17;  // the .ubulk holds 16 + 4 bytes
         const auto files = build_cooked_texture(spec);
         return rejected(files.uexp, files.ubulk);
       }},
      {"bulk_offset_past_the_ubulk_flags_0",
       [] {
         auto spec = spec_of("PF_G8", 2, 2, TexturePlacement::kBulk);
         spec.stored_bulk_offset = 17;
         // The one difference from the case above: flags 0 turn the refusal into a read at E + 12.
         spec.bulk_flags = 0;
         return at_fallback(spec, build_cooked_texture(spec).ubulk);
       }},
      {"bulk_offset_at_the_end_of_sums",
       [] {
         auto spec = spec_of("PF_G8", 2, 2, TexturePlacement::kBulk);
         // Adding the mip size of 4 to this offset would overflow a signed 64-bit sum, so the
         // bounds check must not rely on such a sum.
         spec.stored_bulk_offset = std::numeric_limits<std::int64_t>::max();
         const auto files = build_cooked_texture(spec);
         return rejected(files.uexp, files.ubulk);
       }},
      {"negative_bulk_offset",
       [] {
         auto spec = spec_of("PF_G8", 2, 2, TexturePlacement::kBulk);
         // Read as unsigned, -1 would be a huge offset; either way it must not reach the .ubulk.
         spec.stored_bulk_offset = -1;
         const auto files = build_cooked_texture(spec);
         return rejected(files.uexp, files.ubulk);
       }},
      {"fallback_beside_a_ubulk_without_a_usable_stored_size",
       [] {
         // E + 16 lies in the mip, and the builder makes it read as a negative size.
         auto scanned = as_built(spec_of("PF_G8", 4, 4, TexturePlacement::kFallback));
         // 64 bytes would be enough for the 16-byte mip, so it is not a lack of room that keeps
         // the scan away from the .ubulk.
         scanned.ubulk = TextureBytes(64, 0x11);
         return scanned;
       }},
      {"fallback_bytes_that_form_a_stored_size_read_the_ubulk",
       [] {
         // Flags 0 and E + 16 .. E + 27 read as size 16 at offset 0: the stored placement comes first.
         auto spec = spec_of("PF_G8", 4, 4, TexturePlacement::kFallback);
         // The payload begins at E + 12, so its byte 4 is E + 16: the bytes 16, 0, 0, 0 read as
         // the size and the eight zeros after them as the 64-bit offset.
         spec.payload = {1, 2, 3, 4, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
         auto files = build_cooked_texture(spec);
         TextureBytes ubulk(20);
         // Counting up from 0xA0 gives bytes that differ from the .uexp's payload, so a mip taken
         // from the wrong file shows at once.
         for (std::size_t i = 0; i < ubulk.size(); ++i) ubulk[i] = static_cast<std::uint8_t>(0xA0 + i);
         return Scanned{
             files.uexp, ubulk, true, "PF_G8", 4, 4, true, 0, TextureBytes(ubulk.begin(), ubulk.begin() + 16)};
       }},
      {"zero_width",
       [] {
         auto files = build_cooked_texture(spec_of("PF_G8", 2, 2));
         // A width of 0 would make a mip of 0 bytes, which fits anywhere, so the scan has to
         // refuse the dimension itself.
         put_i32(files.uexp, files.name_at - 16, 0);
         return rejected(files.uexp);
       }},
      {"negative_height",
       [] {
         auto files = build_cooked_texture(spec_of("PF_G8", 2, 2));
         put_i32(files.uexp, files.name_at - 12, -2);
         return rejected(files.uexp);
       }},
      {"mip_count_0",
       [] {
         auto spec = spec_of("PF_G8", 2, 2);
         spec.mip_count = 0;
         return rejected(build_cooked_texture(spec).uexp);
       }},
      {"fields_cut_at_e_plus_27",
       [] {
         auto files = build_cooked_texture(spec_of("PF_G8", 2, 2, TexturePlacement::kFallback));
         // The 4-byte mip at E + 12 still fits in the 27 bytes that stay after E. What is cut is
         // the last byte of the stored offset at E + 20 to E + 27, and that alone must lead to a
         // refusal.
         files.uexp.resize(files.e + 27);
         return rejected(files.uexp);
       }},
      {"fallback_mip_cut_short",
       [] {
         auto files = build_cooked_texture(spec_of("PF_B8G8R8A8", 4, 4, TexturePlacement::kFallback));
         // Leaves 63 of the 64 bytes of the mip.
         files.uexp.resize(files.e + 12 + 63);
         return rejected(files.uexp);
       }},
      {"name_without_nul",
       [] {
         // The zeros put the name past the 16-byte minimum, and the bytes end with its last
         // character, so the search for the terminator must stop at the end of the data.
         return rejected(
             TextureBytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'P', 'F', '_', 'D', 'X', 'T', '1'});
       }},
      {"name_not_utf8",
       [] {
         auto files = build_cooked_texture(spec_of("PF_G8", 2, 2));
         files.uexp.at(files.name_at + 3) = 0xC7;  // "PF_\xC7" + "8"
         return rejected(files.uexp);
       }},
      {"name_in_other_letters",
       [] {
         auto files = build_cooked_texture(spec_of("PF_G8", 2, 2));
         // Format names are matched with their case; MipSizes checks the same on the lookup
         // itself.
         files.uexp.at(files.name_at + 3) = 'g';
         return rejected(files.uexp);
       }},
      {"empty", [] { return rejected({}); }},
      {"pf_at_the_very_end",
       [] {
         // The three bytes match the start of a name, with nothing behind them to read.
         return rejected(TextureBytes{'P', 'F', '_'});
       }},
  };
  return list;
}

TEST(CookedTextureScan, EveryCase) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Scanned want = c.make();
    // Written before any check, so refused cases become seeds too, and so do cases whose checks
    // fail below.
    testing::write_cooked_texture_seed(c.name, want.uexp, want.ubulk);
    const auto found = scan(want.uexp, want.ubulk);
    if (!want.accepted) {
      if (found)
        ADD_FAILURE() << "accepted " << found->pixel_format << " at " << found->payload_offset;
      else
        EXPECT_EQ(found.error(), "The cooked Texture2D platform data layout was not recognized");
      // Moving on rather than asserting lets the remaining cases run, and write their seeds, after
      // a failure.
      continue;
    }
    if (!found) {
      ADD_FAILURE() << found.error();
      continue;
    }
    EXPECT_EQ(found->pixel_format, want.pixel_format);
    EXPECT_EQ(found->width, want.width);
    EXPECT_EQ(found->height, want.height);
    EXPECT_EQ(found->payload_in_bulk, want.in_bulk);
    EXPECT_EQ(found->payload_offset, want.offset);
    EXPECT_EQ(found->payload, want.payload);
  }
}

// The copy-free scan finds what the copying one finds, its payload a view into the scanned bytes.
TEST(CookedTextureScan, LocatingAgreesWithFinding) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Scanned want = c.make();
    std::optional<std::span<const std::uint8_t>> bulk;
    // The span views the vector inside want, which therefore has to outlive both results.
    if (want.ubulk) bulk = *want.ubulk;
    const auto found = find_cooked_texture(want.uexp, bulk);
    const auto located = locate_cooked_texture(want.uexp, bulk);
    // An assertion, because the lines below read either the error or the value of both results and
    // need them to agree on which one is there.
    ASSERT_EQ(located.has_value(), found.has_value());
    if (!found) {
      EXPECT_EQ(located.error(), found.error());
      continue;
    }
    EXPECT_EQ(located->pixel_format, found->pixel_format);
    EXPECT_EQ(located->width, found->width);
    EXPECT_EQ(located->height, found->height);
    EXPECT_EQ(located->payload_in_bulk, found->payload_in_bulk);
    EXPECT_EQ(located->payload_offset, found->payload_offset);
    // The .ubulk is dereferenced only for a payload found in it, so cases without one use the
    // .uexp.
    const std::span<const std::uint8_t> holder = found->payload_in_bulk ? *bulk : std::span(want.uexp);
    // Comparing addresses, not contents, is what shows that the located payload is a view and not
    // a copy.
    EXPECT_EQ(located->payload.data(), holder.data() + found->payload_offset);
    EXPECT_TRUE(std::ranges::equal(located->payload, found->payload));
  }
}

TEST(CookedTextureScan, MipSizes) {
  struct Size {
    const char* format;
    std::uint32_t width, height;
    std::uint64_t bytes;
  };
  // Block formats round each side up to whole 4 × 4 blocks: PF_DXT5 at 5 × 3 is 2 × 1 blocks of 16
  // bytes = 32, and PF_BC4 at 9 × 1 is 3 × 1 blocks of 8 bytes = 24. The others multiply the
  // pixels by 1 or 4 bytes.
  for (const Size& s : {Size{"PF_DXT1", 1, 1, 8}, Size{"PF_DXT5", 5, 3, 32}, Size{"PF_DXT3", 4, 4, 16},
                        Size{"PF_BC4", 9, 1, 24}, Size{"PF_BC5", 8, 8, 64}, Size{"PF_BC7", 3, 13, 64},
                        Size{"PF_G8", 3, 5, 15}, Size{"PF_B8G8R8A8", 2, 2, 16}, Size{"PF_R8G8B8A8", 1, 3, 12}}) {
    const auto format = find_pixel_format(s.format);
    ASSERT_TRUE(format) << s.format;
    EXPECT_EQ(texture_mip_size(*format, s.width, s.height), s.bytes) << s.format;
    // Checks the size a second time through a whole scan, so that the size function and the
    // payload the scan returns cannot drift apart.
    const auto found = scan(build_cooked_texture(spec_of(s.format, s.width, s.height)).uexp, std::nullopt);
    ASSERT_TRUE(found) << s.format;
    EXPECT_EQ(found->payload.size(), s.bytes) << s.format;
  }
  // This format being unknown is what lets the scan pass over the builder's PF_FloatRGBA decoy.
  EXPECT_FALSE(find_pixel_format("PF_FloatRGBA"));
  EXPECT_FALSE(find_pixel_format("pf_dxt1"));
}

TEST(CookedTextureScan, UpTo4096By4096Pixels) {
  // PF_DXT1 mips in one shared .ubulk that holds even the larger one, so that only the size rule can
  // refuse it; the .uexp files only point there.
  const TextureBytes ubulk(std::size_t{4100} / 4 * 4096 / 4 * 8, 0x3C);
  const auto pointing_at_the_ubulk = [](std::uint32_t width, std::uint32_t height) {
    auto spec = spec_of("PF_DXT1", width, height, TexturePlacement::kBulk);
    spec.payload = {0};  // not used: the .ubulk is the test's own
    // The size that really belongs to the dimensions, so it cannot be the reason for a refusal:
    // 4097 × 4096 gives 1025 × 1024 blocks × 8 = 8,396,800 bytes, which is the length of the
    // shared .ubulk.
    spec.stored_size = static_cast<std::int32_t>((width + 3) / 4 * ((height + 3) / 4) * 8);
    spec.bulk_offset = 0;
    return build_cooked_texture(spec).uexp;
  };
  const auto found = scan(pointing_at_the_ubulk(4096, 4096), ubulk);
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(found->payload_in_bulk);
  EXPECT_EQ(found->payload.size(), 4096u / 4 * 4096 / 4 * 8);
  // One more column or row gives 4097 × 4096 = 16,781,312 pixels, just above the accepted
  // 16,777,216.
  for (auto [w, h] : {std::pair{4097u, 4096u}, std::pair{4096u, 4097u}})
    EXPECT_FALSE(scan(pointing_at_the_ubulk(w, h), ubulk)) << w << "x" << h;
  // 8192 × 2048 is again exactly 16,777,216 pixels, although one side is longer than 4096.
  EXPECT_TRUE(scan(pointing_at_the_ubulk(8192, 2048), ubulk));  // the limit is on the pixel count

  // Far past the limit, where width × height no longer fits in 32 bits.
  auto files = build_cooked_texture(spec_of("PF_G8", 2, 2));
  // In 32 bits the product of the two maxima wraps to 1, which would pass as a tiny texture; the
  // pixel count has to be computed in 64 bits.
  put_i32(files.uexp, files.name_at - 16, std::numeric_limits<std::int32_t>::max());
  put_i32(files.uexp, files.name_at - 12, std::numeric_limits<std::int32_t>::max());
  EXPECT_FALSE(scan(files.uexp, std::nullopt));
}

}  // namespace
}  // namespace spokewright
