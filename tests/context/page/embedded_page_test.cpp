// The page's asset table against the page folder it was built from, and the
// context that carries it; built only when the page is.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "context/context.hpp"
#include "context/page_assets.hpp"

namespace vantorel::context {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode, so the comparison with the table is byte for byte, with no
// newline translation.
std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  return {text.begin(), text.end()};
}

// EVP_Digest writes the 32-byte SHA-256 digest and its length. EVP_EncodeBlock writes 44 base64
// characters plus a terminating NUL into the 64-character buffer and returns 44, which the resize
// keeps.
std::string sha256_base64(const std::vector<std::uint8_t>& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  std::string out(64, '\0');
  out.resize(static_cast<std::size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, static_cast<int>(len))));
  return out;
}

// The test walks the page folder named by VANTOREL_PAGE_DIST and maps each regular file to "/"
// plus its relative path with forward slashes. Every such key must return that file's exact bytes,
// and the table's enumeration must equal the sorted list of keys: no extra entries, kept in key
// order.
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

// The expected entry is the script's SHA-256 in base64, in CSP source form. Its length is 53: two
// quotation marks, seven characters of "sha256-" and 44 base64 characters for the 32-byte digest.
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
  // A page with no entry of its own gets the same global list.
  EXPECT_EQ(assets.hashes_for("/no-such-page.html"), hashes) << "the global list applies to every page";
}

// get and find need the exact key. Only resolve_request_path turns "/" and "" into "/index.html";
// case changes, doubled or trailing slashes and folder names all miss. A default-built table holds
// nothing.
TEST(PageAssets, LookupIsExactBytes) {
  const PageAssets assets = embedded_page_assets();
  const auto document = assets.get("/index.html");
  ASSERT_TRUE(document);
  EXPECT_EQ(assets.get(resolve_request_path("/")), document);
  EXPECT_EQ(assets.get(resolve_request_path("")), document);
  for (const char* miss :
       {"index.html", "/INDEX.HTML", "/index.htm", "/index.html/", "//index.html", "/", "", "/assets", "/assets/"}) {
    EXPECT_FALSE(assets.get(miss).has_value()) << miss;
    EXPECT_EQ(assets.find(miss), nullptr) << miss;
  }
  EXPECT_FALSE(PageAssets().get("/index.html").has_value());
}

TEST(PageAssets, TheContextCarriesTheTableItWasBuiltWith) {
  const PageAssets assets = embedded_page_assets();
  auto ctx = build_context(assets);
  ASSERT_TRUE(ctx.has_value()) << ctx.error();
  ASSERT_NE(ctx->assets, nullptr);
  EXPECT_FALSE(ctx->assets->enumerate().empty());
  // Equal data() pointers show the context's table refers to the same entry storage as the one it
  // was built from.
  EXPECT_EQ(ctx->assets->enumerate().data(), assets.enumerate().data());
}

}  // namespace
}  // namespace vantorel::context
