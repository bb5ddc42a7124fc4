#include "platform/framework/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app-config/app_context.hpp"
#include "pv/embedded_inputs.hpp"

namespace pv::fw {
namespace {

std::vector<std::uint8_t> compress(std::string_view text, int quality = 5) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                    text.size(), reinterpret_cast<const std::uint8_t*>(text.data()),
                                    &size, out.data()));
  out.resize(size);
  return out;
}

std::string read_file(std::string_view path) {
  std::ifstream in{std::string(path), std::ios::binary};
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ---- The embedded start page -------------------------------------------------------------------

TEST(EmbeddedAssets, HoldTheStartPageCompressed) {
  const AssetTable& table = embedded_assets();
  ASSERT_EQ(table.size(), 1u);
  const auto entry = table.find("/index.html");
  ASSERT_NE(entry, table.end());
  const std::string page = read_file(EMBEDDED_START_PAGE_FILE);
  EXPECT_LT(entry->second.size(), page.size());
  EXPECT_EQ(brotli_decompress(entry->second), page);
}

class StartPageRequest : public ::testing::TestWithParam<const char*> {};

TEST_P(StartPageRequest, AnswersWithTheStartPage) {
  const auto asset = serve_asset(embedded_assets(), GetParam());
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->body, read_file(EMBEDDED_START_PAGE_FILE));
  EXPECT_EQ(asset->mime_type, "text/html");
}

INSTANTIATE_TEST_SUITE_P(Paths, StartPageRequest,
                         ::testing::Values("/", "", "/index.html", "/index", "/index/",
                                           "/anything/else", "%2Findex.html", "/%69ndex.html",
                                           "//index.html", "/%FF%FE", "/caf%C3%A9", "/%C3%28", "/%",
                                           "/%zz", "/..%2F..%2Fetc%2Fpasswd",
                                           "/%2e%2e/%2e%2e/index.html", "/a%00b",
                                           "/index.html%00.png", "/index.html/"));

TEST(StartPageRequest, SurvivesAHugePath) {
  std::string path = "/";
  for (int i = 0; i < 200000; ++i) path += "%2e%2e/%FF";
  const auto asset = serve_asset(embedded_assets(), path);
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->body, read_file(EMBEDDED_START_PAGE_FILE));
}

// ---- Lookup order ------------------------------------------------------------------------------

// Each entry holds its own asset path, so a reply shows which entry answered.
AssetTable table_of(std::initializer_list<std::string_view> paths) {
  AssetTable table;
  for (const std::string_view path : paths) table.emplace(path, compress(path));
  return table;
}

TEST(ServeAsset, TriesTheNameThenHtmlThenIndexThenTheStartPage) {
  const AssetTable table = table_of({"/a", "/a.html", "/a/index.html", "/b.html", "/b/index.html",
                                     "/c/index.html", "/d/e.js", "/index.html"});
  struct Case {
    const char* request;
    const char* answered_by;
    const char* mime;
  };
  const Case cases[] = {
      {"/a", "/a", "application/octet-stream"},
      {"/a/", "/a", "application/octet-stream"},
      {"/b", "/b.html", "text/html"},
      {"/c", "/c/index.html", "text/html"},
      {"/c/", "/c/index.html", "text/html"},
      {"/d/e.js", "/d/e.js", "text/javascript"},
      {"/d%2Fe.js", "/d/e.js", "text/javascript"},
      {"/%64/%65.js", "/d/e.js", "text/javascript"},
      {"/d//e.js", "/d/e.js", "text/javascript"},
      {"/d/e", "/index.html", "text/html"},
      {"/zzz", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
  };
  for (const Case& c : cases) {
    const auto asset = serve_asset(table, c.request);
    ASSERT_TRUE(asset) << c.request;
    EXPECT_EQ(asset->body, c.answered_by) << c.request;
    EXPECT_EQ(asset->mime_type, c.mime) << c.request;
  }
}

TEST(ServeAsset, FindsNothingWithoutAStartPage) {
  const AssetTable table = table_of({"/a.html"});
  EXPECT_TRUE(serve_asset(table, "/a"));
  EXPECT_FALSE(serve_asset(table, "/"));
  EXPECT_FALSE(serve_asset(table, "/missing"));
  EXPECT_FALSE(serve_asset(AssetTable{}, "/"));
}

TEST(AssetPath, DecodesPercentsAndReplacesInvalidUtf8) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string request;
    std::string path;
  };
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"%2F", "/index.html"},
      {"/a/b/", "/a/b"},
      {"/a//", "/a"},
      {"/caf%C3%A9", "/caf\xC3\xA9"},
      {"/%F0%9F%98%80", "/\xF0\x9F\x98\x80"},  // four-byte sequence kept
      {"/%e2%82%ac", "/\xE2\x82\xAC"},         // lower-case hex
      {"/%FF", "/" + fffd},
      {"/%E2%82", "/" + fffd},  // cut short: one replacement
      {"/%E2%82x", "/" + fffd + "x"},
      {"/%C0%AF", "/" + fffd + fffd},                      // overlong form
      {"/%ED%A0%80", "/" + fffd + fffd + fffd},            // surrogate
      {"/%F4%90%80%80", "/" + fffd + fffd + fffd + fffd},  // beyond U+10FFFF
      {"/\xC3", "/" + fffd},                               // raw bytes are checked too
      {"/%zz%4", "/%zz%4"},                                // no escape: kept as it is
      {"/%25", "/%"},
      {"/a%00b", std::string("/a\0b", 4)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(asset_path_for(c.request), c.path) << c.request;
  }
}

TEST(MimeType, FollowsTheExtension) {
  EXPECT_EQ(mime_type_for("/index.html"), "text/html");
  EXPECT_EQ(mime_type_for("/a/B.CSS"), "text/css");
  EXPECT_EQ(mime_type_for("/icon.png"), "image/png");
  EXPECT_EQ(mime_type_for("/v.d/file"), "application/octet-stream");
  EXPECT_EQ(mime_type_for("/.html"), "text/html");
}

// ---- Damaged entries ---------------------------------------------------------------------------

TEST(ServeAsset, RefusesAnEntryThatDoesNotDecompress) {
  const std::vector<std::uint8_t> good = compress(std::string(5000, 'x') + "end");
  std::vector<std::uint8_t> flipped = good;
  flipped[flipped.size() / 2] ^= 0x5A;
  std::vector<std::uint8_t> trailing = good;
  trailing.push_back(0);
  const std::vector<std::vector<std::uint8_t>> damaged = {
      {},
      {0xFF, 0xFF, 0xFF, 0xFF},
      std::vector<std::uint8_t>(good.begin(), good.end() - 1),  // cut short
      flipped,
      trailing,
  };
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    const AssetTable table{{"/index.html", damaged[i]}};
    EXPECT_FALSE(serve_asset(table, "/")) << "case " << i;
  }
}

TEST(BrotliDecompress, StopsAtTheLimit) {
  const std::string text(100000, 'z');
  const auto packed = compress(text);
  EXPECT_EQ(brotli_decompress(packed, text.size()), text);
  EXPECT_FALSE(brotli_decompress(packed, text.size() - 1));
}

TEST(ServeAsset, RefusesADecompressionBomb) {
  // A few kilobytes that would unpack to more than any asset may be.
  const auto bomb = compress(std::string(MAX_ASSET_SIZE + 1, '\0'), 1);
  ASSERT_LT(bomb.size(), 1u << 20);
  const AssetTable table{{"/index.html", bomb}};
  EXPECT_FALSE(serve_asset(table, "/"));
}

}  // namespace
}  // namespace pv::fw
