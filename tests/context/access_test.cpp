// The permission catalogues, the access table the capability resolves to,
// and the routing and URL checks the shell runs for each plugin call.
#include <set>

#include <gtest/gtest.h>

#include "context/context.hpp"

namespace vantorel::context {
namespace {

using Json = nlohmann::json;

// The context is built once and shared by every test in this file through a function-local static.
// value() is used directly, so a failed build gives no context here.
const AppContext& context() {
  static const AppContext ctx = std::move(build_context(PageAssets()).value());
  return ctx;
}

TEST(Catalogues, CountsAndDefaultGroups) {
  const CatalogueMap cats = compiled_catalogues();
  // There are thirteen catalogues. Each pair below gives a catalogue's count of permissions and of
  // permission sets; only "fs" has any sets.
  ASSERT_EQ(cats.size(), 13u);
  const std::map<std::string, std::pair<std::size_t, std::size_t>> expected = {
      {"core", {0, 0}},          {"core:app", {28, 0}},     {"core:event", {8, 0}},     {"core:image", {10, 0}},
      {"core:menu", {44, 0}},    {"core:path", {16, 0}},    {"core:resources", {2, 0}}, {"core:tray", {22, 0}},
      {"core:webview", {36, 0}}, {"core:window", {152, 0}}, {"dialog", {10, 0}},        {"fs", {136, 151}},
      {"opener", {7, 0}},
  };
  // These totals run across all catalogues. The permission counts add up as
  // 28+8+10+44+16+2+22+36+152+10+136+7 = 471, and all 151 sets belong to "fs".
  std::size_t permissions = 0, sets = 0, scope_objects = 0;
  for (const auto& [name, cat] : cats) {
    ASSERT_TRUE(expected.count(name)) << name;
    EXPECT_EQ(cat.permissions.size(), expected.at(name).first) << name;
    EXPECT_EQ(cat.permission_sets.size(), expected.at(name).second) << name;
    ASSERT_TRUE(cat.default_group) << name;
    EXPECT_EQ(cat.default_group->identifier, "default");
    EXPECT_FALSE(cat.global_scope_schema);
    permissions += cat.permissions.size();
    sets += cat.permission_sets.size();
    for (const auto& [id, p] : cat.permissions) {
      EXPECT_EQ(p.identifier, id);
      // No permission in any catalogue carries a description, platforms, a version or a denied
      // scope, which is why only allowed scopes are counted below.
      EXPECT_FALSE(p.description || p.platforms || p.version || p.denied_scope) << id;
      if (p.allowed_scope) scope_objects += p.allowed_scope->size();
    }
  }
  EXPECT_EQ(permissions, 471u);
  EXPECT_EQ(sets, 151u);
  EXPECT_EQ(scope_objects, 149u);
  // The vector comparison is order-sensitive. The "core" default group must name the nine other
  // core catalogues' default groups in exactly this sequence.
  EXPECT_EQ(cats.at("core").default_group->members,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
  EXPECT_EQ(cats.at("fs").default_group->members,
            (std::vector<std::string>{"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"}));
}

TEST(Catalogues, RecordsFormedByTheirRules) {
  const CatalogueMap cats = compiled_catalogues();
  const auto& fs = cats.at("fs");
  const auto& menu = cats.at("core:menu").permissions;
  // The allow-/deny- naming rule turns the rest of the identifier into a command by replacing
  // dashes with underscores. For example, "allow-set-as-help-menu-for-nsapp" grants
  // "set_as_help_menu_for_nsapp".
  EXPECT_EQ(menu.at("allow-set-as-help-menu-for-nsapp").allowed_commands,
            std::vector<std::string>{"set_as_help_menu_for_nsapp"});
  EXPECT_EQ(menu.at("deny-set-as-help-menu-for-nsapp").denied_commands,
            std::vector<std::string>{"set_as_help_menu_for_nsapp"});
  // Granting and denying are not symmetric. The allow permission also grants "open" and "write",
  // while the matching deny permission names only "write_file".
  EXPECT_EQ(fs.permissions.at("allow-write-file").allowed_commands,
            (std::vector<std::string>{"write_file", "open", "write"}));
  EXPECT_EQ(fs.permissions.at("deny-write-file").denied_commands, std::vector<std::string>{"write_file"});
  EXPECT_EQ(fs.permissions.at("allow-read-text-file-lines").allowed_commands,
            (std::vector<std::string>{"read_text_file_lines", "read_text_file_lines_next"}));
  EXPECT_EQ(fs.permissions.at("scope-home").allowed_scope,
            (std::vector<Json>{{{"path", "$HOME"}}, {{"path", "$HOME/*"}}}));
  EXPECT_EQ(fs.permissions.at("scope-app-index").allowed_scope->size(), 5u);
  EXPECT_EQ(fs.permissions.at("scope-app-recursive").allowed_scope->at(1), (Json{{"path", "$APPCONFIG/**"}}));
  EXPECT_EQ(fs.permission_sets.at("allow-home-read-recursive").members,
            (std::vector<std::string>{"read-all", "scope-home-recursive"}));
  EXPECT_EQ(fs.permissions.at("read-all").allowed_commands.size(), 14u);
  // Every member of "deny-default" has no allowed commands, no denied commands and no allowed
  // scope.
  for (const auto& member : fs.permission_sets.at("deny-default").members) {
    const auto& p = fs.permissions.at(member);
    EXPECT_TRUE(p.allowed_commands.empty() && p.denied_commands.empty() && !p.allowed_scope) << member;
  }
  EXPECT_EQ(
      cats.at("opener").permissions.at("allow-default-urls").allowed_scope,
      (std::vector<Json>{{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}}));
}

// The table written out from the allowed plugin commands, independently of
// the catalogues.
std::set<std::string> expected_keys() {
  // These are written out by hand so the resolved table is compared against something not derived
  // from the catalogues. The two fs "scope-" entries appear as keys even though the plugin lookup
  // used by the routing tests refuses them. The per-plugin counts 7+5+4+17+5+22+2+8+1+11+4+26 give
  // 112 keys.
  const std::map<std::string, std::vector<std::string>> by_plugin = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version", "shell_version"}},
      {"dialog", {"ask", "confirm", "message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"fs",
       {"copy_file", "create", "exists", "mkdir", "open", "read_dir", "read_file", "read_text_file",
        "read_text_file_lines", "read_text_file_lines_next", "remove", "rename", "write", "write_file",
        "write_text_file", "scope-app-index", "scope-app-recursive"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"available_monitors",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "theme",
        "title"}},
  };
  std::set<std::string> keys;
  for (const auto& [plugin, commands] : by_plugin) {
    // Keys take the form "plugin:<plugin>|<command>", for example "plugin:fs|read_file".
    for (const auto& c : commands) keys.insert("plugin:" + plugin + "|" + c);
  }
  return keys;
}

TEST(AccessTable, ResolvedFromTheCapability) {
  const AccessTable& table = context().access;
  std::set<std::string> keys;
  std::size_t grants = 0;
  for (const auto& [key, list] : table.allowed_commands) {
    keys.insert(key);
    grants += list.size();
    // Exactly three keys carry two grants, so the 112 keys hold 112+3 = 115 grants in total.
    const std::size_t want =
        (key == "plugin:fs|mkdir" || key == "plugin:fs|read_dir" || key == "plugin:fs|read_file") ? 2 : 1;
    EXPECT_EQ(list.size(), want) << key;
    // Every grant comes from the one capability. Each is local, names only the window "main",
    // lists no webviews and has no per-command scope.
    for (const CommandGrant& g : list) {
      EXPECT_TRUE(g.context.local);
      ASSERT_EQ(g.windows.size(), 1u);
      EXPECT_EQ(g.windows[0].pattern(), "main");
      EXPECT_TRUE(g.webviews.empty());
      EXPECT_FALSE(g.scope_id);
    }
  }
  EXPECT_EQ(keys.size(), 112u);
  EXPECT_EQ(grants, 115u);
  EXPECT_EQ(keys, expected_keys());
  EXPECT_TRUE(table.denied_commands.empty());
  EXPECT_TRUE(table.command_scopes.empty());
  // This flag is false, which matches the routing test where own commands pass without consulting
  // the table.
  EXPECT_FALSE(table.own_commands_subject_to_table);

  // Only "fs" and "opener" get global scopes. For any other name, global_scope gives empty allow
  // and deny lists, as "dialog" shows.
  ASSERT_EQ(table.global_scopes.size(), 2u);
  std::vector<Json> fs_scope;
  for (const char* p :
       {"$HOME", "$HOME/**", "$DESKTOP", "$DESKTOP/**", "$DOWNLOAD", "$DOWNLOAD/**", "$DOCUMENT", "$DOCUMENT/**"}) {
    fs_scope.push_back(Json{{"path", p}, {"recursive", true}});
  }
  EXPECT_EQ(table.global_scope("fs").allow, fs_scope);
  EXPECT_TRUE(table.global_scope("fs").deny.empty());
  EXPECT_EQ(table.global_scope("opener").allow,
            compiled_catalogues().at("opener").permissions.at("allow-default-urls").allowed_scope.value());
  EXPECT_TRUE(table.global_scope("dialog").allow.empty());
}

TEST(AccessTable, ResolutionFailures) {
  const CatalogueMap cats = compiled_catalogues();
  auto resolve_one = [&](Capability cap) { return resolve_capabilities(cats, std::span(&cap, 1)); };
  // base is a valid capability whose window list is just "main". Each case below copies it and
  // adds exactly one flaw, so any failure is caused by that flaw.
  Capability base{"t", true, {}, {"main"}, {}, {}};

  Capability unknown = base;
  unknown.permissions.push_back({"fs:allow-teleport", {}, {}});
  EXPECT_FALSE(resolve_one(unknown));
  Capability no_catalogue = base;
  no_catalogue.permissions.push_back({"nope:default", {}, {}});
  EXPECT_FALSE(resolve_one(no_catalogue));
  Capability unqualified = base;
  unqualified.permissions.push_back({"allow-open", {}, {}});
  // A permission with no "<catalogue>:" prefix is refused rather than searched for in some
  // catalogue.
  EXPECT_FALSE(resolve_one(unqualified));
  Capability bad_glob = base;
  // An unclosed bracket makes the window glob unparsable, which fails the whole resolution even
  // though the permission itself is valid.
  bad_glob.windows = {"ma[in"};
  bad_glob.permissions.push_back({"dialog:allow-open", {}, {}});
  EXPECT_FALSE(resolve_one(bad_glob));

  // The loop test works on a copy of the catalogues, so adding the two sets that name each other
  // leaves cats unchanged. Resolving a set that reaches itself fails instead of recursing forever.
  CatalogueMap looped = cats;
  looped["fs"].permission_sets["loop-a"] = {"loop-a", "", {"loop-b"}};
  looped["fs"].permission_sets["loop-b"] = {"loop-b", "", {"loop-a"}};
  Capability loop = base;
  loop.permissions.push_back({"fs:loop-a", {}, {}});
  EXPECT_FALSE(resolve_capabilities(looped, std::span(&loop, 1)));

  // A denying permission reaches the denied commands; scope values given to a
  // permission with commands become that command's scope.
  Capability mixed = base;
  mixed.permissions.push_back({"fs:deny-read-file", {}, {}});
  mixed.permissions.push_back({"fs:allow-read-dir", {Json{{"path", "/srv/**"}}}, {}});
  auto table = resolve_one(mixed);
  ASSERT_TRUE(table) << table.error();
  EXPECT_TRUE(table->denied_commands.contains("plugin:fs|read_file"));
  // The grant's scope_id is a key into command_scopes, where the scope values given with the
  // permission are stored.
  const auto& grant = table->allowed_commands.at("plugin:fs|read_dir").at(0);
  ASSERT_TRUE(grant.scope_id);
  EXPECT_EQ(table->command_scopes.at(*grant.scope_id).allow.at(0), (Json{{"path", "/srv/**"}}));
}

// This is the plugin lookup passed to route_command. It treats every plugin command as existing
// except fs names starting with "scope-", which is why those two table keys are answered with "not
// found".
bool all_plugin_commands(std::string_view plugin, std::string_view command) {
  return !(plugin == "fs" && command.starts_with("scope-"));
}

TEST(Routing, OwnCommandsBypassTheTable) {
  // The caller is remote and unknown, yet every name that does not start with exactly "plugin:"
  // still routes as Own with its text unchanged. That includes the empty string, "plugin" without
  // a colon and a capitalised "Plugin:".
  const Caller remote{"other", "other", false, "https://evil.example/"};
  for (const char* own :
       {"get_output_path", "batch_compress_images", "no_such_command", "", "plugin", "Plugin:fs|read_file"}) {
    auto routed = route_command(context().access, own, remote, all_plugin_commands);
    ASSERT_TRUE(routed) << own;
    EXPECT_EQ(routed->route, Route::Own);
    EXPECT_EQ(routed->command, own);
  }
}

TEST(Routing, PluginCommandsAgainstTheTable) {
  const Caller main{"main", "main", true, {}};
  // The first Caller field is matched against grant window globs and the second against webview
  // globs. webview_only is refused because its window is "second" and the grants list no webviews.
  const Caller other_window{"second", "second", true, {}};
  const Caller webview_only{"second", "main", true, {}};
  const Caller remote{"main", "main", false, "https://example.com/"};
  struct Case {
    const char* command;
    const Caller* caller;
    const char* outcome;  // "" for let through
  };
  const Case cases[] = {
      {"plugin:fs|read_file", &main, ""},
      {"plugin:fs|mkdir", &main, ""},
      {"plugin:dialog|open", &main, ""},
      {"plugin:event|listen", &main, ""},
      {"plugin:opener|reveal_item_in_dir", &main, ""},
      {"plugin:window|internal_toggle_maximize", &main, ""},
      {"plugin:fs|stat", &main, "Command plugin:fs|stat not allowed by ACL"},
      {"plugin:opener|open_path", &main, "Command plugin:opener|open_path not allowed by ACL"},
      {"plugin:window|set_title", &main, "Command plugin:window|set_title not allowed by ACL"},
      {"plugin:fs|write_file", &other_window, "Command plugin:fs|write_file not allowed by ACL"},
      {"plugin:fs|write_file", &webview_only, "Command plugin:fs|write_file not allowed by ACL"},
      {"plugin:dialog|open", &remote, "Command plugin:dialog|open not allowed by ACL"},
      {"plugin:FS|read_file", &main, "Command plugin:FS|read_file not allowed by ACL"},
      {"plugin:fs|read_file ", &main, "Command plugin:fs|read_file  not allowed by ACL"},
      {"plugin:fs", &main, "Command plugin:fs not allowed by ACL"},
      {"plugin:", &main, "Command plugin: not allowed by ACL"},
      {"plugin:fs|scope-app-index", &main, "Command scope-app-index not found"},
      {"plugin:fs|scope-app-recursive", &main, "Command scope-app-recursive not found"},
  };
  for (const Case& c : cases) {
    auto routed = route_command(context().access, c.command, *c.caller, all_plugin_commands);
    if (*c.outcome == '\0') {
      ASSERT_TRUE(routed) << c.command << ": " << routed.error();
      EXPECT_EQ(routed->route, Route::Plugin);
      EXPECT_FALSE(routed->grants.empty());
    } else {
      ASSERT_FALSE(routed) << c.command;
      EXPECT_EQ(routed.error(), c.outcome);
    }
  }
  auto read = route_command(context().access, "plugin:fs|read_file", main, all_plugin_commands);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->plugin, "fs");
  EXPECT_EQ(read->command, "read_file");
  EXPECT_EQ(read->grants.size(), 2u);
  // With a null lookup, even a granted command is refused.
  EXPECT_FALSE(route_command(context().access, "plugin:fs|read_file", main, nullptr))
      << "without a plugin lookup nothing is implemented";
}

TEST(Routing, DeniedAndRemoteGrants) {
  AccessTable table;
  // This table is built by hand: one local grant by window glob "ma*", one remote grant needing
  // both a URL match and window "main", and one grant by webview glob "view-?". A call passes if
  // any one of them matches.
  CommandGrant local{{true, std::nullopt}, {Glob::parse("ma*").value()}, {}, std::nullopt};
  CommandGrant remote;
  remote.context.local = false;
  remote.context.remote_url.emplace(Glob::parse("https://*.example.com/*").value());
  remote.windows = {Glob::parse("main").value()};
  CommandGrant by_webview{{true, std::nullopt}, {}, {Glob::parse("view-?").value()}, std::nullopt};
  table.allowed_commands["plugin:x|go"] = {local, remote, by_webview};
  table.allowed_commands["plugin:x|stop"] = {local};
  // The denial names only the window "other". The refusal of a "main" caller below shows that a
  // denied key is refused no matter who calls.
  table.denied_commands["plugin:x|stop"] = {
      CommandGrant{{true, std::nullopt}, {Glob::parse("other").value()}, {}, std::nullopt}};
  auto yes = [](std::string_view, std::string_view) { return true; };
  EXPECT_TRUE(route_command(table, "plugin:x|go", {"main", "main", true, {}}, yes));
  EXPECT_TRUE(route_command(table, "plugin:x|go", {"mars", "x", true, {}}, yes));
  EXPECT_TRUE(route_command(table, "plugin:x|go", {"zzz", "view-1", true, {}}, yes));
  EXPECT_FALSE(route_command(table, "plugin:x|stop", {"main", "main", true, {}}, yes))
      << "a denied key is refused whatever its grants";
  EXPECT_TRUE(route_command(table, "plugin:x|go", {"main", "main", false, "https://a.example.com/p"}, yes));
  EXPECT_FALSE(route_command(table, "plugin:x|go", {"main", "main", false, "https://example.org/p"}, yes));
  // For the remote grant, a matching URL is not enough on its own: the window must match as well.
  EXPECT_FALSE(route_command(table, "plugin:x|go", {"other", "main", false, "https://a.example.com/p"}, yes));
}

TEST(OpenUrl, OpenerScope) {
  // These URLs are checked against the opener global scope. The four allowed schemes match the
  // prefixes of allow-default-urls.
  for (const char* ok : {"https://example.com/", "http://localhost:1420/x", "mailto:a@b.c", "tel:+123"}) {
    EXPECT_TRUE(check_open_url(context().access, ok)) << ok;
  }
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x/", "HTTPS://example.com/",
                          "https://exa mple.com/", "", "https:example.com", "smb://share/x"}) {
    auto r = check_open_url(context().access, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), std::string("Not allowed to open url ") + bad);
  }
  AccessTable table = context().access;
  table.global_scopes["opener"].deny.push_back(Json{{"url", "https://blocked.example/*"}});
  EXPECT_FALSE(check_open_url(table, "https://blocked.example/page"));
  EXPECT_TRUE(check_open_url(table, "https://fine.example/page"));
}

TEST(GlobPattern, ParseAndMatch) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // Matching is case-sensitive. "*" matches any run, including an empty one and one containing
  // slashes, and "**" behaves the same on this text. "?" matches exactly one character. A class
  // takes ranges and "!" negation, a "]" placed first in a class is literal, and a backslash
  // escapes the next character.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"", "", true},
      {"*", "", true},
      {"*", "anything/at/all", true},
      {"ma*", "main", true},
      {"*in", "main", true},
      {"m*n", "main", true},
      {"m*n", "mai", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"?", "x", true},
      {"?", "", false},
      {"w-[0-9]", "w-7", true},
      {"w-[0-9]", "w-x", false},
      {"w-[!0-9]", "w-x", true},
      {"[]]", "]", true},
      {"a\\*", "a*", true},
      {"a\\*", "ab", false},
      {"**", "x", true},
      {"*.*.*", "a.b", false},
  };
  for (const Case& c : cases) {
    auto glob = Glob::parse(c.pattern);
    ASSERT_TRUE(glob) << c.pattern;
    EXPECT_EQ(glob->matches(c.text), c.match) << c.pattern << " vs " << c.text;
  }
  // Parsing fails for an unclosed class, a trailing backslash, a reversed range and a lone
  // bracket.
  for (const char* bad : {"[abc", "a\\", "[z-a]", "["}) EXPECT_FALSE(Glob::parse(bad)) << bad;
  // Many stars over a long non-matching text finish quickly.
  auto stars = Glob::parse("*a*a*a*a*a*a*a*b");
  // The text has no "b", so the match can never succeed. The point is that trying every split
  // among the seven stars over 5000 characters must not take a long time.
  EXPECT_FALSE(stars->matches(std::string(5000, 'a')));
}

}  // namespace
}  // namespace vantorel::context
