// Small parsers for the compiled configuration: semantic versions and URLs.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::context {

// A semantic version "MAJOR.MINOR.PATCH[-PRE][+BUILD]".
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // empty: no pre-release part
  std::string build;  // empty: no build metadata
  bool operator==(const SemVer&) const = default;
};

// Strict: numbers without leading zeros, dot-separated identifiers of
// [0-9A-Za-z-], numeric pre-release identifiers without leading zeros.
std::expected<SemVer, std::string> parse_semver(std::string_view text);

// An absolute URL split into its parts. Only what the configuration needs:
// scheme, optional authority (host and port), path, query and fragment.
struct Url {
  std::string scheme;                 // lower case
  std::string host;                   // lower case; empty without authority
  std::optional<std::uint16_t> port;  // absent: the scheme's default
  std::string path;                   // "/" for an http(s) URL without a path
  std::optional<std::string> query;
  std::optional<std::string> fragment;
  bool has_authority = false;
  bool operator==(const Url&) const = default;
};

// Parses an absolute URL. Rejects whitespace and control characters, an empty
// or invalid scheme, an http(s) URL without a host, and a port that is not a
// number up to 65535.
std::expected<Url, std::string> parse_url(std::string_view text);

}  // namespace vantorel::context
