/*
 * Serves the page's files compiled into the program. Lookups binary-search a table sorted by key,
 * get decompresses one brotli entry into a new buffer, and hashes_for joins the global and
 * per-page policy hashes. Two free helpers turn a request path into a key and choose a media type
 * from its extension. Each get call builds its own decoder state.
 */
#include "context/page_assets.hpp"

#include <algorithm>
#include <array>

#include <brotli/decode.h>

#include "common/ascii.hpp"

namespace vantorel::context {

namespace {

template <class T>
const T* find_by_key(std::span<const T> table, std::string_view key) {
  // lower_bound finds the first key not below the one sought; only an exact byte match counts as
  // found.
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const T& entry, std::string_view k) { return entry.key < k; });
  return (it != table.end() && it->key == key) ? &*it : nullptr;
}

}  // namespace

PageAssets::PageAssets(std::span<const AssetEntry> entries, std::span<const CspHash> global_hashes,
                       std::span<const PageHashes> per_page)
    : entries_(entries), global_(global_hashes), per_page_(per_page) {}

const AssetEntry* PageAssets::find(std::string_view key) const { return find_by_key(entries_, key); }

std::optional<std::vector<std::uint8_t>> PageAssets::get(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (!entry) return std::nullopt;

  // A fresh decoder per call means concurrent gets share no decoder state.
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::size_t avail_in = entry->compressed.size();
  const std::uint8_t* next_in = entry->compressed.data();
  std::array<std::uint8_t, std::size_t{64} * 1024> chunk;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Output is drained 64 KiB at a time. NEEDS_MORE_INPUT (a truncated entry) or ERROR also ends
  // the loop and leaves ok false.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t avail_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Appends only the bytes written this round, from chunk start up to next_out.
    out.insert(out.end(), chunk.data(), next_out);
  }
  // A complete stream must also use up the stored bytes: anything after its
  // end means the entry is not one brotli stream.
  const bool ok = result == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0;
  BrotliDecoderDestroyInstance(state);
  if (!ok) return std::nullopt;
  return out;
}

std::vector<CspHash> PageAssets::hashes_for(std::string_view key) const {
  // An unknown key yields the global hashes alone.
  std::vector<CspHash> out(global_.begin(), global_.end());
  if (const PageHashes* page = find_by_key(per_page_, key)) {
    out.insert(out.end(), page->hashes.begin(), page->hashes.end());
  }
  return out;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string resolve_request_path(std::string_view url_path) {
  url_path = url_path.substr(0, url_path.find_first_of("?#"));
  std::string key = "/";
  std::size_t start = url_path.find_first_not_of('/');
  // An empty path, or one of slashes only, is the root; "?x" also reaches here because the query
  // was cut first.
  if (start == std::string_view::npos) return "/index.html";
  for (std::size_t i = start; i < url_path.size(); ++i) {
    char c = url_path[i];
    // Only a '%' followed by two hex digits is decoded, so "/%41b" becomes "/Ab" and a stray "%zz"
    // stays literal. Runs of leading slashes collapse into the single "/" above.
    if (c == '%' && i + 2 < url_path.size() && hex_value(url_path[i + 1]) >= 0 && hex_value(url_path[i + 2]) >= 0) {
      key.push_back(static_cast<char>(hex_value(url_path[i + 1]) * 16 + hex_value(url_path[i + 2])));
      i += 2;
    } else {
      key.push_back(c);
    }
  }
  return key;
}

std::string_view media_type_for(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html"},        {"htm", "text/html"},
      {"js", "text/javascript"},    {"mjs", "text/javascript"},
      {"css", "text/css"},          {"svg", "image/svg+xml"},
      {"png", "image/png"},         {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
      {"webp", "image/webp"},       {"avif", "image/avif"},
      {"ico", "image/x-icon"},      {"json", "application/json"},
      {"map", "application/json"},  {"webmanifest", "application/manifest+json"},
      {"wasm", "application/wasm"}, {"woff2", "font/woff2"},
      {"woff", "font/woff"},        {"ttf", "font/ttf"},
      {"otf", "font/otf"},          {"txt", "text/plain"},
      {"xml", "application/xml"},   {"mp4", "video/mp4"},
      {"webm", "video/webm"},       {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},         {"pdf", "application/pdf"},
  };
  // Without a '/', npos + 1 is 0 and the whole key is the name; a dot in a folder name is ignored.
  std::string_view name = key.substr(key.rfind('/') + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  // "App.JS" gives "js" and so text/javascript; ".htaccess" gives "htaccess", which is unknown.
  const std::string ext = ascii_lowercase(name.substr(dot + 1));
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace vantorel::context
