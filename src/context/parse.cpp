/*
 * Parses version numbers of the major.minor.patch form with optional pre-release and build parts,
 * and URLs into scheme, authority, path, query and fragment. Both return the filled record or a
 * message filled from a msg template that names the input text.
 */
#include "context/parse.hpp"

#include <charconv>

#include "common/ascii.hpp"
#include "messages.hpp"

namespace vantorel::context {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A version number: digits, no leading zero unless it is "0".
std::optional<std::uint64_t> parse_number(std::string_view s) {
  // "0" passes, but "01" and "" fail; from_chars rejects values beyond 64 bits with an error code.
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Dot-separated identifiers of [0-9A-Za-z-]; numeric ones of the pre-release
// part must not have leading zeros.
bool valid_identifiers(std::string_view s, bool numeric_rule) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    std::string_view id = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    if (id.empty()) return false;
    bool all_digits = true;
    for (char c : id) {
      if (!is_digit(c) && !is_ascii_alpha(c) && c != '-') return false;
      all_digits = all_digits && is_digit(c);
    }
    // Numeric identifiers like "01" fail only in the pre-release part; build metadata keeps them.
    if (numeric_rule && all_digits && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  auto fail = [&] { return std::unexpected(msg::fill(msg::kInvalidSemver, text)); };
  std::string_view rest = text;
  SemVer v;
  // The build part is cut at the first '+' before the pre-release is looked for, so a '-' in the
  // build stays there. "1.2.3-rc.1+b.5" gives build "b.5", pre "rc.1" and core 1.2.3.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return fail();
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(rest.substr(dash + 1));
    if (!valid_identifiers(v.pre, true)) return fail();
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = rest.find('.');
    if ((i < 2) != (dot != std::string_view::npos)) return fail();
    auto n = parse_number(rest.substr(0, dot));
    if (!n) return fail();
    *parts[i] = *n;
    rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
  }
  return v;
}

std::expected<Url, std::string> parse_url(std::string_view text) {
  auto fail = [&](std::string_view why) { return std::unexpected(msg::fill(msg::kInvalidUrl, text, why)); };
  // Any space or control byte rejects the whole text before parsing begins.
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return fail(msg::kUrlControlCharacter);
  }
  Url url;
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_ascii_alpha(text[0])) {
    return fail(msg::kUrlMissingScheme);
  }
  for (char c : text.substr(0, colon)) {
    if (!is_ascii_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return fail(msg::kUrlInvalidScheme);
  }
  url.scheme = ascii_lowercase(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);

  // The fragment is cut first, so a '?' after '#' stays in the fragment.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    url.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  // http and https need a non-empty host, and an empty path becomes "/".
  const bool special = url.scheme == "http" || url.scheme == "https";
  if (rest.starts_with("//")) {
    url.has_authority = true;
    rest.remove_prefix(2);
    std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    // Userinfo is dropped up to the last '@': "a@b@host" leaves "host".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::size_t port_colon = std::string_view::npos;
    if (authority.starts_with('[')) {
      std::size_t close = authority.find(']');
      if (close == std::string_view::npos) return fail(msg::kUrlUnclosedIpv6);
      host = authority.substr(0, close + 1);
      // A bracketed host keeps its brackets; only ':' may follow the ']'.
      if (close + 1 < authority.size()) {
        if (authority[close + 1] != ':') return fail(msg::kUrlInvalidHost);
        port_colon = close + 1;
      }
    } else if (auto c = authority.rfind(':'); c != std::string_view::npos) {
      // Without brackets, the last colon starts the port: "ex.com:8080" splits into "ex.com" and
      // 8080.
      host = authority.substr(0, c);
      port_colon = c;
    }
    if (port_colon != std::string_view::npos) {
      std::string_view digits = authority.substr(port_colon + 1);
      // "host:" with no digits stores no port.
      if (!digits.empty()) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (ec != std::errc{} || end != digits.data() + digits.size() || value > 65535) {
          return fail(msg::kUrlInvalidPort);
        }
        url.port = static_cast<std::uint16_t>(value);
      }
    }
    for (char c : host) {
      if (c == '/' || c == '\\' || c == '%' || c == '<' || c == '>' || c == '^' || c == '|') {
        return fail(msg::kUrlInvalidHost);
      }
    }
    url.host = ascii_lowercase(host);
    if (special && url.host.empty()) return fail(msg::kUrlMissingHost);
  } else if (special) {
    return fail(msg::kUrlMissingHost);
  }
  url.path = std::string(rest);
  if (special && url.path.empty()) url.path.push_back('/');
  return url;
}

}  // namespace vantorel::context
