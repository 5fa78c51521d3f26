/*
 * Tests serve with small tables compressed on the spot, then checks the table and icons built into
 * the program. The built document is compared byte for byte with the file named by
 * TOLVANE_UI_DOCUMENT, so that file must exist when the tests run.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "assets.h"

namespace tolvane {
namespace {

std::vector<std::uint8_t> compress(const std::string& text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  // Holds the buffer's capacity going in and the compressed length coming out, to which the buffer
  // is then cut.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(Serve, AnswersTheDocumentAndNothingElse) {
  const std::string doc = "<!DOCTYPE html><title>t</title>";
  const auto packed = compress(doc);
  const Asset table[] = {{"/index.html", "text/html; charset=utf-8", packed, doc.size()}};

  for (const char* path : {"/index.html", "/", ""}) {
    const auto served = serve(table, path);
    ASSERT_TRUE(served) << path;
    EXPECT_EQ(served->body, doc);
    EXPECT_EQ(served->mime, "text/html; charset=utf-8");
  }
  // Near misses such as a missing last letter or an added slash show that paths are compared whole
  // and never normalised.
  for (const char* path : {"/sw.js", "/manifest.webmanifest", "/assets/app-icon-32.png", "/index.htm",
                           "/index.html/", "/../index.html"}) {
    EXPECT_FALSE(serve(table, path)) << path;
  }
}

TEST(Serve, CorruptOrMisSizedEntryIsNotFound) {
  const std::string doc(4000, 'x');
  auto packed = compress(doc);
  // One byte too few: the decoder runs out of room at 3999 of 4000 bytes, and no shortened body is
  // served.
  const Asset wrongSize[] = {{"/index.html", "text/html", packed, doc.size() - 1}};
  EXPECT_FALSE(serve(wrongSize, "/index.html"));
  // Here the size is right but the stream stops halfway, so decoding can't finish.
  packed.resize(packed.size() / 2);
  const Asset truncated[] = {{"/index.html", "text/html", packed, doc.size()}};
  EXPECT_FALSE(serve(truncated, "/index.html"));
}

TEST(AssetTable, HoldsExactlyTheBuiltDocument) {
  const auto table = assetTable();
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0].path, "/index.html");
  std::ifstream in(TOLVANE_UI_DOCUMENT, std::ios::binary);
  const std::string built((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(built.empty());
  const auto served = serve(table, "/index.html");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->body, built);
  EXPECT_LT(table[0].brotli.size(), built.size() / 2);
  // The document links these for its web deployment; the desktop has none.
  for (const char* path : {"/sw.js", "/manifest.webmanifest", "/assets/app-icon-192.png"}) {
    EXPECT_FALSE(serve(table, path)) << path;
  }
}

TEST(AssetTable, WindowIconIsSixteenPixelRgba) {
  const auto icon = defaultIconRgba16();
  ASSERT_EQ(icon.size(), 1024u);
  // The tile's corner is transparent, its middle opaque.
  EXPECT_EQ(icon[3], 0);
  // Row 8, column 8 is pixel 136; at four bytes each, plus 3 for alpha, that is index 547.
  EXPECT_EQ(icon[(8 * 16 + 8) * 4 + 3], 255);
  const auto png = iconPng();
  ASSERT_GT(png.size(), 8u);
  // The PNG signature has the letters "PNG" from its second byte on.
  EXPECT_EQ(png[1], 'P');
}

}  // namespace
}  // namespace tolvane
