/*
 * Checks how web assets built into the program are found by path, unpacked and labelled with a
 * content type. An asset carries its compressed bytes and its unpacked size, and decompression
 * must reproduce that size exactly or return an error.
 */
#include "lib/embedded_page.hpp"

#include <gtest/gtest.h>

namespace spokewright {
namespace {

TEST(EmbeddedPageTest, IndexIsEmbeddedAndDecompresses) {
  const EmbeddedAsset* index = find_embedded_asset("/index.html");
  ASSERT_NE(index, nullptr);
  auto html = decompress_asset(*index);
  ASSERT_TRUE(html.has_value()) << html.error();
  EXPECT_EQ(html->size(), index->size);
  EXPECT_NE(html->find("<html"), std::string::npos);
  EXPECT_LT(index->compressed.size(), index->size);
}

TEST(EmbeddedPageTest, UnknownPathsFallBackToTheDocument) {
  const EmbeddedAsset* index = find_embedded_asset("/index.html");
  for (const char* path : {"/", "/welcome", "/assets/missing.js", "/../etc/passwd", ""}) {
    // Pointers are compared, so the fallback must be the very same asset, even for an empty path.
    EXPECT_EQ(resolve_page_request(path), index) << path;
  }
}

TEST(EmbeddedPageTest, CorruptStreamIsRefused) {
  const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff};
  EmbeddedAsset bad{"/x.js", junk, 100};
  EXPECT_FALSE(decompress_asset(bad).has_value());
  // A stream that decodes to a different length than recorded is refused too.
  const EmbeddedAsset* index = find_embedded_asset("/index.html");
  ASSERT_NE(index, nullptr);
  // The stream is intact and only the recorded size is off by one, so the length check alone must
  // refuse it.
  EmbeddedAsset wrong_size{index->path, index->compressed, index->size + 1};
  EXPECT_FALSE(decompress_asset(wrong_size).has_value());
}

TEST(EmbeddedPageTest, ContentTypeByExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  // Extensions match in any letter case, and a dot in a directory name does not count as one.
  const Case cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-Cf0iVeTL.js", "text/javascript; charset=utf-8"},
      {"/assets/index-CBCcRJHN.css", "text/css; charset=utf-8"},
      {"/assets/32x32-Cu0dcJ9-.png", "image/png"},
      {"/A.PNG", "image/png"},
      {"/noext", "application/octet-stream"},
      {"/dir.d/file", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace spokewright
