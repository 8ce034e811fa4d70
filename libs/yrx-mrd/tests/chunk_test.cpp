/*
 * Checks read_chunk and the chunk accessors against trees assembled byte by byte with
 * ChunkBuilder, so the reader is not tested through the library's own writer. One table of
 * malformed trees pins the exact error text, including the byte offset. Further tests compare a
 * whole decoded tree, accept unusual but legal layouts, and cover child lookup and payload access.
 */
#include "yrx_mrd/chunk.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "chunk_builder.hpp"

namespace yrx_mrd {
namespace {

using testing::Bytes;
using testing::ChunkBuilder;
using testing::Header;
using testing::Trailer;
using testing::u32s;

// Reads just the first chunk and does not look at what follows it. When END is given it receives
// the cursor's position, whether the read succeeded or not.
std::expected<MrdChunk, std::string> read_one(const Bytes& tree, std::size_t* end = nullptr) {
  ChunkCursor cursor(tree);
  auto chunk = read_chunk(cursor);
  if (end != nullptr) *end = cursor.position();
  return chunk;
}

// Lets a tree be written as a single expression inside the case table.
Bytes build(const std::function<void(ChunkBuilder&)>& f) {
  ChunkBuilder b;
  f(b);
  return b.take();
}

// A scalar chunk whose ending can be bent through the trailer. Well formed it has 32 bytes: the
// header up to 24, the value at 24 and the end marker at 28, which is where the offsets in the
// expected errors come from.
Bytes scalar_with(Trailer t) {
  return build([&](ChunkBuilder& b) { b.begin(0x02).u32(7).end(t); });
}

// Chunks nested DEPTH deep, each a root (Children) without description.
Bytes nested(std::size_t depth) {
  // Each level adds a 24-byte header before the next one opens, so level i, counted from zero,
  // starts at byte 24 * i. All chunks are opened before any is closed, since end() closes the
  // innermost.
  return build([&](ChunkBuilder& b) {
    for (std::size_t i = 0; i < depth; ++i) b.begin(0x00);
    for (std::size_t i = 0; i < depth; ++i) b.end();
  });
}

TEST(ReadChunk, FaultsNameTheirOffset) {
  struct Case {
    const char* name;
    Bytes tree;
    std::string error;
  };
  // Sizes are picked around the limits: 28 bytes is a bare frame, so 27 is invalid in itself while
  // 28 leaves a scalar no room for its value, and 33 is one more than the 32 bytes present. In the
  // array cases the first element starts at 24 + 8 = 32 and ends at 64, so a count that is too
  // high fails at byte 64, where the end marker stands in place of another chunk.
  const Case cases[] = {
      {"empty tree", {}, "at byte 0: cannot read 4 bytes"},
      {"wrong begin marker", u32s({0x12345678u, 32, 2, 0, 0, 0xBBBBBBBBu, 0, 0xCCCCCCCCu}),
       "at byte 0: invalid chunk-begin marker: expected 0xaaaaaaaa, got 0x12345678"},
      {"size cut off", Bytes{0xAA, 0xAA, 0xAA, 0xAA, 28, 0}, "at byte 4: cannot read 4 bytes"},
      {"size 27", scalar_with({.size = 27}), "at byte 0: invalid chunk size 27"},
      {"size past the tree", scalar_with({.size = 33}), "at byte 0: chunk extends beyond the input"},
      {"size near 4 GiB", scalar_with({.size = 0xFFFFFFFFu}), "at byte 0: chunk extends beyond the input"},
      {"flags 1", build([](ChunkBuilder& b) { b.begin(0x02, {.flags = 1}).u32(0).end(); }),
       "at byte 0: unsupported non-zero chunk flags 0x00000001"},
      {"description length 0",
       build([](ChunkBuilder& b) { b.begin(0x02, {.description_flag = 1, .description_length = 0}).u32(0).end(); }),
       "at byte 20: description length is zero"},
      {"description without NUL", build([](ChunkBuilder& b) {
         // The length of 3 covers just the letters, so the last byte counted is 'c' and not a NUL.
         // The text starts at 24, after five header words and the length field.
         b.begin(0x02, {.description = std::string("abc"), .description_length = 3, .nul = false}).u32(0).end();
       }),
       "at byte 24: description is not NUL-terminated"},
      {"description not UTF-8",
       build([](ChunkBuilder& b) { b.begin(0x02, {.description = std::string("a\xff")}).u32(0).end(); }),
       "at byte 24: description is not UTF-8: invalid byte 0xff at offset 1"},
      {"description overlong encoding",
       build([](ChunkBuilder& b) { b.begin(0x02, {.description = std::string("\xc0\xaf")}).u32(0).end(); }),
       "at byte 24: description is not UTF-8: invalid byte 0xc0 at offset 0"},
      {"description cut UTF-8 sequence",
       build([](ChunkBuilder& b) { b.begin(0x02, {.description = std::string("ab\xe2\x82")}).u32(0).end(); }),
       "at byte 24: description is not UTF-8: incomplete sequence at offset 2"},
      {"description past the tree", build([](ChunkBuilder& b) {
         // The false length reaches far beyond the tree, so the read fails where the text starts.
         b.begin(0x02, {.description = std::string("ab"), .description_length = 100}).u32(0).end();
       }),
       "at byte 24: cannot read 100 bytes"},
      {"separator zero", build([](ChunkBuilder& b) { b.begin(0x02, {.separator = 0}).u32(0).end(); }),
       "at byte 20: invalid chunk-separator marker: expected 0xbbbbbbbb, got 0x00000000"},
      {"separator after padding of a 5-byte description",
       build([](ChunkBuilder& b) { b.begin(0x02, {.description = std::string("abcd"), .separator = 1}).u32(0).end(); }),
       "at byte 32: invalid chunk-separator marker: expected 0xbbbbbbbb, got 0x00000001"},
      {"type 0x13", build([](ChunkBuilder& b) { b.scalar(0x13, 0); }), "at byte 0: unsupported chunk type 0x13"},
      {"type 3", build([](ChunkBuilder& b) { b.scalar(0x03, 0); }), "at byte 0: unsupported chunk type 0x03"},
      {"type 0x25", build([](ChunkBuilder& b) { b.scalar(0x25, 0); }), "at byte 0: unsupported chunk type 0x25"},
      {"header past the declared size",
       build([](ChunkBuilder& b) { b.begin(0x22, {.description = std::string("abcdefgh")}).end({.size = 28}); }),
       "at byte 0: chunk header exceeds its declared size"},
      {"scalar of size 28", scalar_with({.size = 28}), "at byte 0: chunk payload exceeds its declared size"},
      {"scalar with four zero bytes", scalar_with({.padding = Bytes(4, 0)}),
       "at byte 28: unexpected bytes after chunk payload"},
      {"scalar with a non-zero trailing byte", scalar_with({.padding = Bytes{0, 1, 0}}),
       "at byte 28: unexpected bytes after chunk payload"},
      {"wrong end marker", scalar_with({.end_marker = 0xCCCCCCCDu}),
       "at byte 28: invalid chunk-end marker: expected 0xcccccccc, got 0xcccccccd"},
      {"child past its parent's end", build([](ChunkBuilder& b) { b.begin(0x00).scalar(0x02, 1).end({.size = 56}); }),
       "at byte 0: chunk payload exceeds its declared size"},
      {"28 zero bytes after the last child",
       build([](ChunkBuilder& b) { b.begin(0x00).scalar(0x02, 1).raw(Bytes(28, 0)).end(); }),
       "at byte 56: invalid chunk-begin marker: expected 0xaaaaaaaa, got 0x00000000"},
      {"wrong array-begin marker",
       build([](ChunkBuilder& b) { b.begin(0x01).array_begin(0, 0xDDDDDDDCu).array_end().end(); }),
       "at byte 24: invalid array-begin marker: expected 0xdddddddd, got 0xdddddddc"},
      {"array count 2 with one element",
       build([](ChunkBuilder& b) { b.begin(0x01).array_begin(2).scalar(0x02, 0).array_end().end(); }),
       "at byte 64: invalid chunk-begin marker: expected 0xaaaaaaaa, got 0xeeeeeeee"},
      {"array count 4 billion",
       build([](ChunkBuilder& b) { b.begin(0x01).array_begin(0xFFFFFFFFu).scalar(0x02, 0).array_end().end(); }),
       "at byte 64: invalid chunk-begin marker: expected 0xaaaaaaaa, got 0xeeeeeeee"},
      {"wrong array-end marker", build([](ChunkBuilder& b) { b.begin(0x01).array_begin(0).array_end(0).end(); }),
       "at byte 32: invalid array-end marker: expected 0xeeeeeeee, got 0x00000000"},
      {"fault inside a child keeps the child's offset",
       build([](ChunkBuilder& b) { b.begin(0x00).scalar(0x02, 1).scalar(0x02, 1, {.flags = 2}).end(); }),
       "at byte 56: unsupported non-zero chunk flags 0x00000002"},
      {"nesting past the cap", nested(kMaxChunkDepth + 1),
       "at byte " + std::to_string(kMaxChunkDepth * 24) + ": chunks nest deeper than 64 levels"},
  };
  // Each case is a separate tree; its name is printed on failure because the loop shares one
  // assertion line.
  for (const auto& c : cases) {
    auto chunk = read_one(c.tree);
    // Must stop the test: error() may not be called on a result that holds a chunk.
    ASSERT_FALSE(chunk.has_value()) << c.name;
    EXPECT_EQ(chunk.error(), c.error) << c.name;
  }
}

TEST(ReadChunk, ReadsEveryPayloadKind) {
  ChunkBuilder b;
  b.begin(0x00, {.description = std::string("root")});
  b.scalar(0x02, 0xDEADBEEFu);
  b.begin(0x01).array_begin(2);
  // The explicit length of 3 keeps the bytes after the inner NUL, which a plain literal would
  // lose. The reader has to go by the length field and not stop at the first NUL.
  b.begin(0x10, {.description = std::string("a\0b", 3)}).end();
  b.bytes_chunk(0x22, Bytes{1, 2, 3});  // padding is part of the byte payload
  b.array_end().end();
  b.end();
  std::size_t end = 0;
  auto root = read_one(b.bytes(), &end);
  ASSERT_TRUE(root.has_value()) << root.error();
  // The cursor must end exactly behind the root, with no byte left over or read twice.
  EXPECT_EQ(end, b.size());

  // The expected tree is put together from the leaves up; each chunk lists description, payload
  // and type. A chunk without children still has a children payload, an empty one.
  MrdChunk table{std::string("a\0b", 3), ChildrenPayload{}, 0x10};
  // Three bytes were given, and the builder's one byte of padding makes the fourth.
  MrdChunk values{std::nullopt, BytesPayload{{1, 2, 3, 0}}, 0x22};
  MrdChunk array{std::nullopt, ArrayPayload{{table, values}}, 0x01};
  MrdChunk flags{std::nullopt, ScalarPayload{0xDEADBEEFu}, 0x02};
  MrdChunk expected{std::string("root"), ChildrenPayload{{flags, array}}, 0x00};
  // Comparing whole trees also covers the order of the children and the descriptions that are
  // absent.
  EXPECT_EQ(*root, expected);
}

TEST(ReadChunk, AcceptsWhatTheLayoutAllows) {
  // Description padding is not looked at; the separator follows at the next multiple of four.
  auto padded = read_one(build([](ChunkBuilder& b) {
    // Four letters and the NUL end at byte 29, so exactly three padding bytes bring the separator
    // to 32.
    b.begin(0x02, {.description = std::string("abcd"), .padding = Bytes{0x55, 0x66, 0x77}}).u32(9).end();
  }));
  ASSERT_TRUE(padded.has_value()) << padded.error();
  EXPECT_EQ(padded->description, "abcd");
  EXPECT_EQ(scalar_value(*padded).value(), 9u);

  // A description flag of any non-zero value means a description follows.
  auto flagged = read_one(build(
      [](ChunkBuilder& b) { b.begin(0x02, {.description = std::string("x"), .description_flag = 7}).u32(9).end(); }));
  ASSERT_TRUE(flagged.has_value()) << flagged.error();
  EXPECT_EQ(flagged->description, "x");

  // A scalar of size 35 with three zero bytes reads; the next chunk starts off the four-byte grid.
  ChunkBuilder b;
  // The first child takes 24 + 4 + 3 + 4 = 35 bytes, the three zeros lying between its value and
  // its end marker.
  b.begin(0x00).begin(0x02).u32(1).end({.padding = Bytes(3, 0)});
  // Confirms the setup: the next chunk really starts at byte 59, which is not a multiple of four.
  ASSERT_EQ(b.size(), 24u + 35u);
  // This header's five words end at 79, and the builder pads to 80 before the separator: padding
  // follows the position in the tree, not in the chunk.
  b.scalar(0x16, 2).end();
  auto root = read_one(b.bytes());
  ASSERT_TRUE(root.has_value()) << root.error();
  const auto& kids = std::get<ChildrenPayload>(root->payload).chunks;
  ASSERT_EQ(kids.size(), 2u);
  // The right value shows that the reader found the second child at its unaligned start.
  EXPECT_EQ(scalar_value(kids[1]).value(), 2u);

  // Nesting up to the cap reads.
  auto nest_cap = read_one(nested(kMaxChunkDepth));
  EXPECT_TRUE(nest_cap.has_value()) << nest_cap.error();
}

TEST(ChunkAccessors, MessagesAndFirstChildWins) {
  // Two children share a type but hold different values, so the value returned tells which of them
  // was found.
  MrdChunk first{std::nullopt, ScalarPayload{1}, 0x11};
  MrdChunk second{std::nullopt, ScalarPayload{2}, 0x11};
  MrdChunk table{std::string("t"), ChildrenPayload{{first, second}}, 0x10};
  MrdChunk bytes{std::nullopt, BytesPayload{{5}}, 0x22};

  // The first star unwraps the expected, the second follows the pointer to the child.
  EXPECT_EQ(scalar_value(**required_child(table, 0x11)), 1u);
  // A missing optional child is a success that holds a null pointer, whereas required_child
  // reports the same absence as an error below.
  EXPECT_EQ(*optional_child(table, 0x15), nullptr);
  EXPECT_EQ(byte_data(bytes)->size(), 1u);

  EXPECT_EQ(scalar_value(table).error(), "chunk 0x10 is not a scalar");
  EXPECT_EQ(byte_data(first).error(), "chunk 0x11 is not byte data");
  EXPECT_EQ(array_items(table).error(), "chunk 0x10 is not an array");
  EXPECT_EQ(required_child(bytes, 0x11).error(), "chunk 0x22 is not a container");
  // Being optional excuses only a missing child: asking a chunk that cannot have children is still
  // an error.
  EXPECT_EQ(optional_child(first, 0x11).error(), "chunk 0x11 is not a container");
  EXPECT_EQ(required_child(table, 0x15).error(), "chunk 0x10 is missing child 0x15");
  // The type is printed with two digits even when one would do.
  EXPECT_EQ(required_child(table, 0x2).error(), "chunk 0x10 is missing child 0x02");
}

}  // namespace
}  // namespace yrx_mrd
