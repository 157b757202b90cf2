// The asset table's rules: bad streams, hash lists, request paths, media
// types. The table built from the page is tested in page/embedded_page_test.cpp.
#include <algorithm>
#include <random>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "context/page_assets.hpp"

namespace vantorel::context {
namespace {

// The output buffer is Brotli's bound for the input size plus slack. size goes in as the capacity
// and comes back as the written length, which the resize then keeps. Quality 5 with the default
// window.
std::vector<std::uint8_t> compress(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 64);
  std::size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

// Adding 1000 keeps every key at four digits for the 204 streams (i = 5 gives "/stream-1005"), so
// string order equals index order and keys[i] still names streams[i] after the sort.
std::string fmt_key(std::size_t i) { return "/stream-" + std::to_string(1000 + i); }

// The table gets one good stream, a stream cut in half, an empty stream, a stream with one byte
// after its end, and 200 random buffers of up to 4095 bytes. The fixed seed makes every run see
// the same noise. Only the good stream decodes; the other three named ones yield nothing, and the
// noise calls only have to return.
TEST(PageAssets, BadStreamsYieldNothingAndNeverHang) {
  const std::string text(100000, 'x');
  const std::vector<std::uint8_t> good = compress(text + "tail");
  std::vector<std::vector<std::uint8_t>> streams;
  streams.push_back(good);
  streams.emplace_back(good.begin(), good.begin() + static_cast<long>(good.size() / 2));  // cut short
  streams.emplace_back();                                                                 // empty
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
  // The entries are sorted by key before the table is built, the order the page table also
  // enumerates in.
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

// A page's own hashes come after the global ones; a page without its own list gets the global list
// alone.
TEST(PageAssets, PerPageHashesFollowTheGlobalOnes) {
  static constexpr CspHash global[] = {{CspHashKind::Script, "'sha256-g'"}};
  static constexpr CspHash own[] = {{CspHashKind::Style, "'sha256-s'"}};
  static constexpr PageHashes per_page[] = {{"/a.html", own}};
  const PageAssets assets({}, global, per_page);
  EXPECT_EQ(assets.hashes_for("/a.html"), (std::vector<CspHash>{global[0], own[0]}));
  EXPECT_EQ(assets.hashes_for("/b.html"), (std::vector<CspHash>{global[0]}));
}

// The query and fragment are dropped, leading slashes collapse to one, a missing leading slash is
// added, and the bare root maps to "/index.html". A valid percent escape is decoded, while a
// malformed or cut-short one is kept literally.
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

// The type comes from the last name's extension, compared without regard to case (".CSS"). A dot
// in a folder name does not count, and an unknown or missing extension gives
// application/octet-stream.
TEST(MediaType, FromTheFileName) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-1.js", "text/javascript"},
      {"/assets/style.CSS", "text/css"},
      {"/vite.svg", "image/svg+xml"},
      {"/icon.png", "image/png"},
      {"/favicon.ico", "image/x-icon"},
      {"/data.json", "application/json"},
      {"/f.woff2", "font/woff2"},
      {"/noext", "application/octet-stream"},
      {"/dir.v2/file", "application/octet-stream"},
      {"/x.unknown", "application/octet-stream"},
  };
  for (auto [key, type] : cases) EXPECT_EQ(media_type_for(key), type) << key;
}

}  // namespace
}  // namespace vantorel::context
