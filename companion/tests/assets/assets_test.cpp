/*
 * Checks the embedded page assets: every entry loads decompressed with the content type its
 * extension gives, the product's pages carry the product title, unknown or unrooted paths are
 * NotFound, a cut Brotli stream is Corrupt, and content types follow the extension
 * case-insensitively with octet-stream as the fallback.
 */
#include "pages/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

using namespace quillet::assets;

TEST(Assets, EveryEmbeddedPathLoadsDecompressed) {
  ASSERT_FALSE(embedded().empty());
  for (const Entry& entry : embedded()) {
    ASSERT_TRUE(entry.path.starts_with("/")) << entry.path;
    auto asset = load(embedded(), entry.path);
    ASSERT_TRUE(asset) << entry.path;
    EXPECT_FALSE(asset->bytes.empty()) << entry.path;
    EXPECT_EQ(asset->content_type, content_type_for(entry.path));
  }
  for (const char* page : {"/popover.html", "/note.html", "/compose.html", "/topic.html", "/pill.html",
                           "/settings.html", "/boot.js"}) {
    auto asset = load(embedded(), page);
    ASSERT_TRUE(asset) << page;
    if (std::string_view(page).ends_with(".html")) {
      EXPECT_NE(asset->bytes.find("<title>Quillet</title>"), std::string::npos) << page;
    }
  }
  // No "/index.html" is embedded, so it is NotFound.
  EXPECT_EQ(load(embedded(), "/index.html").error(), Error::NotFound);
  // Without its leading slash an existing page is not found.
  EXPECT_EQ(load(embedded(), "popover.html").error(), Error::NotFound);
}

TEST(Assets, DamagedBytesAreAnErrorNotAPage) {
  // 100000 equal bytes make one small packed stream; `size` comes back as the packed length
  // actually written.
  const std::string text(100000, 'q');
  std::vector<std::uint8_t> packed(BrotliEncoderMaxCompressedSize(text.size()));
  std::size_t size = packed.size();
  ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, packed.data()));
  const Entry whole[] = {{"/big.txt", packed.data(), size}};
  auto loaded = load(whole, "/big.txt");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->bytes, text);  // larger than one decoding chunk
  // Half the packed bytes end the stream early; the load must fail as Corrupt rather than return a
  // short page.
  const Entry cut[] = {{"/big.txt", packed.data(), size / 2}};
  EXPECT_EQ(load(cut, "/big.txt").error(), Error::Corrupt);
}

TEST(Assets, ContentTypeByExtension) {
  EXPECT_EQ(content_type_for("/note.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("/assets/ipc-C3exw9W6.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("/assets/app.CSS"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_for("/fonts/montserrat-latin.woff2"), "font/woff2");
  EXPECT_EQ(content_type_for("/icon.svg"), "image/svg+xml; charset=utf-8");
  EXPECT_EQ(content_type_for("/unknown.blob"), "application/octet-stream");
  EXPECT_EQ(content_type_for("/no-extension"), "application/octet-stream");
}
