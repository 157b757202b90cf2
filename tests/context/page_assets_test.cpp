// The embedded page: the table against the page folder it was built from,
// lookup rules, request paths, media types, and bad streams.
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "context/page_assets.hpp"

namespace vantorel::context {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  return {text.begin(), text.end()};
}

std::string sha256_base64(const std::vector<std::uint8_t>& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  std::string out(64, '\0');
  out.resize(static_cast<std::size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, static_cast<int>(len))));
  return out;
}

std::vector<std::uint8_t> compress(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 64);
  std::size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

std::string fmt_key(std::size_t i) { return "/stream-" + std::to_string(1000 + i); }

TEST(PageAssets, EveryPageFileRoundTripsAndNothingElseIsStored) {
  const PageAssets assets = embedded_page_assets();
  const fs::path dist = VANTOREL_PAGE_DIST;
  std::vector<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    std::string key = "/" + fs::relative(entry.path(), dist).generic_string();
    on_disk.push_back(key);
    auto bytes = assets.get(key);
    ASSERT_TRUE(bytes.has_value()) << key;
    EXPECT_EQ(*bytes, read_bytes(entry.path())) << key;
  }
  std::sort(on_disk.begin(), on_disk.end());
  std::vector<std::string> stored;
  for (const AssetEntry& e : assets.enumerate()) stored.emplace_back(e.key);
  EXPECT_EQ(stored, on_disk) << "one entry per file, in key order";
  EXPECT_TRUE(std::find(stored.begin(), stored.end(), "/index.html") != stored.end());
}

TEST(PageAssets, ScriptHashIsTheSha256OfTheDecompressedScript) {
  const PageAssets assets = embedded_page_assets();
  std::vector<std::string> expected;
  for (const AssetEntry& e : assets.enumerate()) {
    if (!e.key.ends_with(".js")) continue;
    expected.push_back("'sha256-" + sha256_base64(*assets.get(e.key)) + "'");
  }
  ASSERT_EQ(expected.size(), 1u) << "the page has one script bundle";
  EXPECT_EQ(expected[0].size(), 53u);
  const std::vector<CspHash> hashes = assets.hashes_for("/index.html");
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_EQ(hashes[0].kind, CspHashKind::Script);
  EXPECT_EQ(hashes[0].text, expected[0]);
  EXPECT_EQ(assets.hashes_for("/no-such-page.html"), hashes) << "the global list applies to every page";
}

TEST(PageAssets, LookupIsExactBytes) {
  const PageAssets assets = embedded_page_assets();
  const auto document = assets.get("/index.html");
  ASSERT_TRUE(document);
  EXPECT_EQ(assets.get(resolve_request_path("/")), document);
  EXPECT_EQ(assets.get(resolve_request_path("")), document);
  for (const char* miss : {"index.html", "/INDEX.HTML", "/index.htm", "/index.html/", "//index.html", "/",
                           "", "/assets", "/assets/"}) {
    EXPECT_FALSE(assets.get(miss).has_value()) << miss;
    EXPECT_EQ(assets.find(miss), nullptr) << miss;
  }
  EXPECT_FALSE(PageAssets().get("/index.html").has_value());
}

TEST(PageAssets, BadStreamsYieldNothingAndNeverHang) {
  const std::string text(100000, 'x');
  const std::vector<std::uint8_t> good = compress(text + "tail");
  std::vector<std::vector<std::uint8_t>> streams;
  streams.push_back(good);
  streams.emplace_back(good.begin(), good.begin() + static_cast<long>(good.size() / 2));  // cut short
  streams.emplace_back();                                                                // empty
  std::vector<std::uint8_t> trailing = good;
  trailing.push_back(0x42);  // bytes after the end of the stream
  streams.push_back(trailing);
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) {
    std::vector<std::uint8_t> noise(static_cast<std::size_t>(rng() % 4096));
    for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
    streams.push_back(std::move(noise));
  }
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < streams.size(); ++i) keys.push_back(fmt_key(i));
  std::vector<AssetEntry> entries;
  for (std::size_t i = 0; i < streams.size(); ++i) entries.push_back({keys[i], streams[i]});
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  const PageAssets assets(entries, {}, {});

  auto ok = assets.get(keys[0]);
  ASSERT_TRUE(ok);
  EXPECT_EQ(std::string(ok->begin(), ok->end()), text + "tail");
  EXPECT_FALSE(assets.get(keys[1]).has_value());
  EXPECT_FALSE(assets.get(keys[2]).has_value());
  EXPECT_FALSE(assets.get(keys[3]).has_value());
  for (std::size_t i = 4; i < keys.size(); ++i) (void)assets.get(keys[i]);  // must return
}

TEST(PageAssets, PerPageHashesFollowTheGlobalOnes) {
  static constexpr CspHash global[] = {{CspHashKind::Script, "'sha256-g'"}};
  static constexpr CspHash own[] = {{CspHashKind::Style, "'sha256-s'"}};
  static constexpr PageHashes per_page[] = {{"/a.html", own}};
  const PageAssets assets({}, global, per_page);
  EXPECT_EQ(assets.hashes_for("/a.html"), (std::vector<CspHash>{global[0], own[0]}));
  EXPECT_EQ(assets.hashes_for("/b.html"), (std::vector<CspHash>{global[0]}));
}

TEST(RequestPath, ToAssetKey) {
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"///", "/index.html"},
      {"/?x=1", "/index.html"},
      {"index.html", "/index.html"},
      {"/index.html", "/index.html"},
      {"//assets/a.js", "/assets/a.js"},
      {"/assets/a.js?v=3#frag", "/assets/a.js"},
      {"/my%20photo.svg", "/my photo.svg"},
      {"/bad%zz", "/bad%zz"},
      {"/end%2", "/end%2"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(resolve_request_path(in), out) << in;
}

TEST(MediaType, FromTheFileName) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},         {"/assets/index-1.js", "text/javascript"},
      {"/assets/style.CSS", "text/css"},    {"/vite.svg", "image/svg+xml"},
      {"/icon.png", "image/png"},           {"/favicon.ico", "image/x-icon"},
      {"/data.json", "application/json"},   {"/f.woff2", "font/woff2"},
      {"/noext", "application/octet-stream"}, {"/dir.v2/file", "application/octet-stream"},
      {"/x.unknown", "application/octet-stream"},
  };
  for (auto [key, type] : cases) EXPECT_EQ(media_type_for(key), type) << key;
}

}  // namespace
}  // namespace vantorel::context
