// The access table: which plugin commands the page may call, from which
// window and kind of page, and the plugins' global scopes. Plus the checks the
// shell runs for each plugin call.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantorel::context {

// A glob pattern over a whole text (a window label, a URL): "*" any run of
// characters, "?" one character, "[abc]" / "[a-z]" / "[!a]" a class, "\\x" a
// literal x. Parsed once; matching is case-sensitive.
class Glob {
 public:
  static std::expected<Glob, std::string> parse(std::string_view pattern);
  bool matches(std::string_view text) const;
  const std::string& pattern() const { return pattern_; }
  bool operator==(const Glob& other) const { return pattern_ == other.pattern_; }

  struct Token {
    enum Kind { Literal, AnyRun, AnyChar, Class } kind = Literal;
    std::string literal;                        // Literal
    std::vector<std::pair<char, char>> ranges;  // Class: inclusive ranges
    bool negated = false;                       // Class
  };

 private:
  std::string pattern_;
  std::vector<Token> tokens_;
};

// Where a grant applies: the program's own page, or remote pages whose
// address matches a URL pattern.
struct GrantContext {
  bool local = true;
  std::optional<Glob> remote_url;  // set when !local
  bool operator==(const GrantContext&) const = default;
};

// One permission to call one command.
struct CommandGrant {
  GrantContext context;
  std::vector<Glob> windows;   // matched against the calling window's label
  std::vector<Glob> webviews;  // matched against the calling web view's label
  std::optional<std::uint64_t> scope_id;
  bool operator==(const CommandGrant&) const = default;
};

struct ScopeValues {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
  bool operator==(const ScopeValues&) const = default;
};

struct AccessTable {
  // Command key "plugin:<plugin>|<command>" -> grants (at least one).
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed_commands;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied_commands;
  std::map<std::uint64_t, ScopeValues> command_scopes;
  // Plugin name ("fs", "opener") -> its global scope.
  std::map<std::string, ScopeValues, std::less<>> global_scopes;
  bool own_commands_subject_to_table = false;

  // The global scope of a plugin, or an empty one.
  const ScopeValues& global_scope(std::string_view plugin) const;
};

// The page that makes a call.
struct Caller {
  std::string_view window_label;
  std::string_view webview_label;
  bool local_origin = true;
  std::string_view remote_url;  // the page's address when !local_origin
};

enum class Route { Own, Plugin };

// The outcome of routing one command text that the check let through.
struct RoutedCommand {
  Route route = Route::Own;
  std::string_view plugin;                  // Plugin only: the text between "plugin:" and "|"
  std::string_view command;                 // Own: the whole text; Plugin: the text after "|"
  std::vector<const CommandGrant*> grants;  // Plugin only: the grants that matched
};

// Answers whether `plugin` implements `command` (the shell knows its plugins).
using PluginCommandLookup = std::function<bool(std::string_view plugin, std::string_view command)>;

// Routes one command text of the page:
// - no "plugin:" prefix: Route::Own, without consulting the table (the shell
//   passes it to the command handler, which answers "Command {} not found"
//   for a name it does not handle);
// - a key of the denied commands: "Command {} not allowed by ACL" (whole text);
// - the allowed grants whose context, web view or window pattern match the
//   caller; none: "Command {} not allowed by ACL" (whole text);
// - a plugin that has no such command: "Command {} not found" (command part);
// - otherwise Route::Plugin with the plugin, the command and the grants.
// The views in the result point into `command_text` and `table`.
std::expected<RoutedCommand, std::string> route_command(const AccessTable& table, std::string_view command_text,
                                                        const Caller& caller, const PluginCommandLookup& implements);

// The opener's check before opening a URL: it must match one of the `url`
// patterns of the "opener" global scope (and none of its denied ones);
// otherwise "Not allowed to open url {}".
std::expected<void, std::string> check_open_url(const AccessTable& table, std::string_view url);

}  // namespace vantorel::context
