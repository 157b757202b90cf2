/*
 * Parses glob patterns into tokens, matches them by backtracking to the last star, and uses them
 * to decide plugin calls and URL opening against an access table. route_command checks the denied
 * key, then the allowed grants that fit the caller, then asks the lookup for the command. Its
 * views and grant pointers stay valid only while the table and the command text do.
 */
#include "context/access.hpp"

#include "context/parse.hpp"
#include "messages.hpp"

namespace vantorel::context {

// Runs of ordinary characters merge into one Literal token and consecutive stars into one AnyRun,
// so "a**b" yields three tokens. Inside a class a backslash is an ordinary member, and a "]" right
// after "[" or its negation mark is a member, not the close.
std::expected<Glob, std::string> Glob::parse(std::string_view pattern) {
  Glob glob;
  glob.pattern_ = std::string(pattern);
  auto literal = [&](char c) {
    if (glob.tokens_.empty() || glob.tokens_.back().kind != Token::Literal) {
      glob.tokens_.push_back(Token{Token::Literal, {}, {}, false});
    }
    glob.tokens_.back().literal.push_back(c);
  };
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '*') {
      if (glob.tokens_.empty() || glob.tokens_.back().kind != Token::AnyRun) {
        glob.tokens_.push_back(Token{Token::AnyRun, {}, {}, false});
      }
    } else if (c == '?') {
      glob.tokens_.push_back(Token{Token::AnyChar, {}, {}, false});
    } else if (c == '\\') {
      if (++i == pattern.size()) {
        return std::unexpected(msg::fill(msg::kGlobDanglingEscape, pattern));
      }
      literal(pattern[i]);
    } else if (c == '[') {
      Token cls{Token::Class, {}, {}, false};
      std::size_t j = i + 1;
      if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) {
        cls.negated = true;
        ++j;
      }
      bool first = true;
      bool closed = false;
      while (j < pattern.size()) {
        char lo = pattern[j];
        if (lo == ']' && !first) {
          closed = true;
          break;
        }
        first = false;
        char hi = lo;
        // A dash forms a range only between two members: "[a-]" gives the members 'a' and '-',
        // because the character after the dash is the closing bracket.
        if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
          hi = pattern[j + 2];
          j += 2;
          if (hi < lo) {
            return std::unexpected(msg::fill(msg::kGlobReversedRange, pattern));
          }
        }
        cls.ranges.emplace_back(lo, hi);
        ++j;
      }
      if (!closed) {
        return std::unexpected(msg::fill(msg::kGlobUnclosedClass, pattern));
      }
      glob.tokens_.push_back(std::move(cls));
      i = j;
    } else {
      literal(c);
    }
  }
  return glob;
}

namespace {

// Length the token consumes at `pos` when it matches there, else npos.
std::size_t match_fixed(const Glob::Token& token, std::string_view text, std::size_t pos) {
  switch (token.kind) {
    case Glob::Token::Literal:
      return text.substr(pos).starts_with(token.literal) ? token.literal.size() : std::string_view::npos;
    case Glob::Token::AnyChar: return pos < text.size() ? 1 : std::string_view::npos;
    case Glob::Token::Class: {
      // Neither kind of class matches past the end of the text; a negated one matches a character
      // found in none of its ranges.
      if (pos >= text.size()) return std::string_view::npos;
      bool in = false;
      for (auto [lo, hi] : token.ranges) in = in || (text[pos] >= lo && text[pos] <= hi);
      return in != token.negated ? 1 : std::string_view::npos;
    }
    case Glob::Token::AnyRun: break;
  }
  return std::string_view::npos;
}

}  // namespace

bool Glob::matches(std::string_view text) const {
  // Every token but "*" has a fixed length, so backtracking to the last "*"
  // and letting it swallow one more character is complete.
  constexpr std::size_t none = std::string_view::npos;
  // Tracing "a*b" on "axb": "a" matches, the star records text position 1, and "b" fails at 'x'.
  // The retry lets the star take 'x', then "b" matches at 2, reaching the end of both.
  std::size_t t = 0, i = 0, star_t = none, star_i = 0;
  while (true) {
    if (t < tokens_.size() && tokens_[t].kind == Token::AnyRun) {
      star_t = t++;
      star_i = i;
      continue;
    }
    if (t == tokens_.size()) {
      if (i == text.size()) return true;
    } else if (std::size_t len = match_fixed(tokens_[t], text, i); len != none) {
      i += len;
      ++t;
      continue;
    }
    // Without an earlier star, or once the star has reached the end of the text, no other split
    // remains.
    if (star_t == none || star_i >= text.size()) return false;
    i = ++star_i;
    t = star_t + 1;
  }
}

const ScopeValues& AccessTable::global_scope(std::string_view plugin) const {
  static const ScopeValues empty;
  auto it = global_scopes.find(plugin);
  return it == global_scopes.end() ? empty : it->second;
}

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

bool grant_matches(const CommandGrant& grant, const Caller& caller) {
  // The origin kind must agree first; a remote grant also needs its URL pattern to match the page
  // address.
  if (grant.context.local != caller.local_origin) return false;
  if (!grant.context.local && !(grant.context.remote_url && grant.context.remote_url->matches(caller.remote_url))) {
    return false;
  }
  // A label match in either list is enough; a grant with both lists empty fits no caller.
  for (const Glob& g : grant.webviews) {
    if (g.matches(caller.webview_label)) return true;
  }
  for (const Glob& g : grant.windows) {
    if (g.matches(caller.window_label)) return true;
  }
  return false;
}

}  // namespace

std::expected<RoutedCommand, std::string> route_command(const AccessTable& table, std::string_view command_text,
                                                        const Caller& caller, const PluginCommandLookup& implements) {
  if (!command_text.starts_with(kPluginPrefix)) {
    return RoutedCommand{Route::Own, {}, command_text, {}};
  }
  std::string_view rest = command_text.substr(kPluginPrefix.size());
  // For "plugin:fs|read_file" the plugin is "fs" and the command "read_file"; without a bar the
  // whole rest is the plugin and the command stays empty.
  std::size_t bar = rest.find('|');
  RoutedCommand routed{Route::Plugin,
                       rest.substr(0, bar),
                       bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1),
                       {}};

  const auto refuse = [&] { return std::unexpected(msg::fill(msg::kNotAllowedByAcl, command_text)); };
  // A denied key is refused whatever its grants and whoever calls.
  if (table.denied_commands.contains(command_text)) return refuse();
  auto allowed = table.allowed_commands.find(command_text);
  if (allowed == table.allowed_commands.end()) return refuse();
  for (const CommandGrant& grant : allowed->second) {
    if (grant_matches(grant, caller)) routed.grants.push_back(&grant);
  }
  if (routed.grants.empty()) return refuse();
  // The ACL checks run before this lookup, so an unpermitted call is refused as not allowed even
  // when the plugin lacks the command.
  if (!implements || !implements(routed.plugin, routed.command)) {
    return std::unexpected(msg::fill(msg::kCommandNotFound, routed.command));
  }
  return routed;
}

std::expected<void, std::string> check_open_url(const AccessTable& table, std::string_view url) {
  const auto refuse = [&] { return std::unexpected(msg::fill(msg::kUrlNotAllowed, url)); };
  if (!parse_url(url)) return refuse();
  // Entries that are not objects with a string url, and patterns that fail to parse, are skipped
  // rather than refused; the patterns are parsed again on every call.
  const auto any_matches = [&](const std::vector<nlohmann::json>& entries) {
    for (const nlohmann::json& entry : entries) {
      auto it = entry.is_object() ? entry.find("url") : entry.end();
      if (it == entry.end() || !it->is_string()) continue;
      auto glob = Glob::parse(it->get<std::string>());
      if (glob && glob->matches(url)) return true;
    }
    return false;
  };
  const ScopeValues& scope = table.global_scope("opener");
  // A deny match wins over any allow; with no opener scope at all the allow list is empty, so
  // every URL is refused.
  if (any_matches(scope.deny) || !any_matches(scope.allow)) return refuse();
  return {};
}

}  // namespace vantorel::context
