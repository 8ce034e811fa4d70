/*
 * Checks that the page server answers with the embedded page document and the policy header, and
 * that the window icon is picked from the assets by path. The document is unpacked once from the
 * embedded asset and each served body is compared with it.
 */
#include "platform/shell/page_server.hpp"

#include <string>

#include <gtest/gtest.h>

#include "lib/config.hpp"

namespace spokewright::shell {
namespace {

TEST(PageServer, AnswersTheDocumentForItsOwnAndUnknownPaths) {
  const EmbeddedAsset* index = find_embedded_asset("/index.html");
  ASSERT_NE(index, nullptr);
  auto html = decompress_asset(*index);
  ASSERT_TRUE(html);
  for (const char* path : {"/index.html", "/", "", "/no/such/file.js", "/settings?tab=1"}) {
    const PageResponse r = serve_page_path(path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.content_type, "text/html; charset=utf-8") << path;
    EXPECT_EQ(r.body, *html) << path;
  }
}

TEST(PageServer, EveryResponseCarriesThePolicy) {
  bool has_policy = false;
  for (const auto& [name, value] : page_response_headers()) {
    if (name == "Content-Security-Policy") {
      has_policy = true;
      EXPECT_EQ(value, "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:");
    }
  }
  EXPECT_TRUE(has_policy);
}

TEST(WindowIcon, IsThePagesThirtyTwoPixelPng) {
  static const unsigned char kNothing[] = {0};
  const EmbeddedAsset assets[] = {
      {"/index.html", kNothing, 1},
      {"/assets/128x128-DsvHpacX.png", kNothing, 1},
      {"/assets/index-32x32.js", kNothing, 1},
      {"/assets/32x32-Cu0dcJ9-.png", kNothing, 1},
  };
  const EmbeddedAsset* icon = find_window_icon(assets);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->path, "/assets/32x32-Cu0dcJ9-.png");
  // Without the last entry only near misses remain, such as a PNG of another size and a script
  // with 32x32 in its name. None may be taken, so the answer is null.
  EXPECT_EQ(find_window_icon(std::span(assets, 3)), nullptr);
}

}  // namespace
}  // namespace spokewright::shell
