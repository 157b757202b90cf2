// The page's files compiled into the program: a constant table from path key
// ("/index.html", "/assets/...") to the file's bytes as one brotli stream, and
// the content hashes of the page script.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::context {

// One file of the page: its path key and its brotli-compressed bytes, both
// constant data of the program.
struct AssetEntry {
  std::string_view key;
  std::span<const std::uint8_t> compressed;
};

enum class CspHashKind { Script, Style };

// A content hash in the form of a hash source of a content security policy,
// quotes included: "'sha256-<base64>'".
struct CspHash {
  CspHashKind kind;
  std::string_view text;
  bool operator==(const CspHash&) const = default;
};

// The hashes that apply to one page only.
struct PageHashes {
  std::string_view key;
  std::span<const CspHash> hashes;
};

// Read-only view over the constant tables; cheap to copy, safe to read from
// any thread at once.
class PageAssets {
 public:
  PageAssets() = default;
  // `entries` must be sorted by key (byte order) with unique keys; so must
  // `per_page`.
  PageAssets(std::span<const AssetEntry> entries, std::span<const CspHash> global_hashes,
             std::span<const PageHashes> per_page);

  // The entry whose key has exactly these bytes, or null. No case folding,
  // no normalisation, no prefix match: "index.html" finds nothing.
  const AssetEntry* find(std::string_view key) const;

  // The file's decompressed bytes in a fresh buffer, or nothing when the key
  // is unknown or its stream does not decode completely.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

  // Every entry in table order, as (path key, compressed bytes).
  std::span<const AssetEntry> enumerate() const { return entries_; }

  // The global hash list followed by the page's own hashes.
  std::vector<CspHash> hashes_for(std::string_view key) const;

  std::span<const CspHash> global_hashes() const { return global_; }

 private:
  std::span<const AssetEntry> entries_;
  std::span<const CspHash> global_;
  std::span<const PageHashes> per_page_;
};

// The table generated from the page's build output when the program is built.
PageAssets embedded_page_assets();

// Turns the path of a request on the program's own URL scheme into an asset
// key: query and fragment dropped, percent escapes decoded, exactly one
// leading "/", and the root ("/" or "") mapped to "/index.html".
std::string resolve_request_path(std::string_view url_path);

// The media type to serve a file with, from its name's extension (ignoring
// case); "application/octet-stream" for an unknown one.
std::string_view media_type_for(std::string_view key);

}  // namespace vantorel::context
